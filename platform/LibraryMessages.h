// LibraryMessages: what the image libraries say while a picture is decoded, kept in hand.
//
// Qt's image readers and the libraries under them report problems through Qt's message
// handler (libjpeg's warnings, for one), through libtiff's own handlers, or by printing to
// stderr themselves (libjxl, the video codecs). While a
// LibraryMessages object lives, everything they say on its thread is collected in it instead
// of reaching the terminal; the reader then turns it into the program's own words for that
// file, or drops it. Other threads and other times are not affected: their messages go where
// they went before. Objects nest; the innermost collects.
#pragma once

#include <string>
#include <vector>

class LibraryMessages {
 public:
  LibraryMessages();
  ~LibraryMessages();
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;

  // What was said so far, one entry per message.
  const std::vector<std::string>& Lines() const { return lines_; }
  // Whether any message contains text, in any letter case.
  bool Mentions(const std::string& text) const;

 private:
  friend struct LibraryMessagesAccess;
  std::vector<std::string> lines_;
  LibraryMessages* outer_;
};

// Whether any of lines contains text, in any letter case.
bool LinesMention(const std::vector<std::string>& lines, const std::string& text);
