// The executable's folder, the listing of files beside it, and file-name extensions.
//
// The programs look for their dictionaries beside the executable, then in the installed data
// folder: ExeFolderOf turns the executable's path into its folder, DictionaryFolder picks the
// folder the dictionaries are in, and ListFilesWithExtension lists the "*.dic" files there
// for the dictionary menu. Extensions compare in any letter case, as the "*.dic" of the
// menu and the ".dic" of an opened file always have.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Absolute path of the running executable, symbolic links resolved. Throws PlatformError
// when the system does not tell it.
std::string ExecutablePath();

// The folder part of exePath, up to and including its last "/" (empty when there is none),
// with every "/./" collapsed to "/": "/a/./b/x" and "/a/././b/x" both give "/a/b/".
std::string ExeFolderOf(const std::string& exePath);

// The folder of the dictionaries, ending in "/": the executable's folder when it holds any
// "*.dic" file (a build, or a copy run from its own folder), else the installed data folder
// ../share/zoomvane/ relative to it when that holds one, else the executable's folder (where
// the failure to find SR.dic is then reported).
std::string DictionaryFolder(const std::string& exeFolder);

// Names, without folder, of the regular files in folder whose name ends in extension (for
// example ".dic") in any letter case, sorted by name. Hidden files (names starting with ".")
// and folders are left out; a missing or unreadable folder gives an empty list.
std::vector<std::string> ListFilesWithExtension(const std::string& folder,
                                                const std::string& extension);

// text with the ASCII letters in lower case; other bytes (UTF-8 included) stay.
std::string ToLowerAscii(std::string text);

// Whether name ends in suffix, ASCII letters compared in any case.
bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix);

// Why a file operation failed, for the end of a sentence such as 'Cannot load the picture
// "a.png": ...': the common causes in words of our own ("there is no such file", "the disk is
// full", "the path has a loop of symbolic links", ...), any other in the system's words.
std::string SystemReason(int errorNumber);

// Reads n bytes at offset of the open file fd into out, reading again where a read stops short
// or a signal interrupts it: the bytes read (fewer than n at the end of the file), or -1 with
// errno set when a read fails.
ssize_t ReadFullyAt(int fd, void* out, std::size_t n, uint64_t offset);
// Writes n bytes of in at offset likewise: the bytes written (fewer than n when the file takes
// no more), or -1 with errno set when a write fails.
ssize_t WriteFullyAt(int fd, const void* in, std::size_t n, uint64_t offset);

// The extension of the last component of path, without its dot, in lower case: "png" for
// "a/B.PNG", "" for "a/b", "a.d/b" and ".hidden".
std::string LowerExtension(const std::string& path);
