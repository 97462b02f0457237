// ShowMessage: how the system tells the user something, wherever it runs.
//
// The message function is swappable: by default it writes the text as one line on stderr
// (command-line tools); the viewer installs one that shows a message box, and tests install
// one that collects the texts, so nothing ever blocks a test. Each thread has its own (the
// batch tool's parallel workers collect their own painters' messages); a thread that installs
// none has the default.
#pragma once

#include <functional>
#include <string>

using MessageFunction = std::function<void(const std::string& text)>;

// Passes text to the installed message function.
void ShowMessage(const std::string& text);

// Installs function and returns the one it replaces; an empty function restores the default.
MessageFunction SetMessageFunction(MessageFunction function);
