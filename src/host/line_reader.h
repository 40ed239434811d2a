// The lines of the interactive prompt. On a terminal they come through
// libedit: line editing, and a history that lasts for the session (nothing
// is read from or written to disk). Otherwise they are the plain lines of
// standard input, with no prompt text, so that a session can be scripted.
#pragma once

#include <string>

enum class LineStatus { kLine, kInterrupted, kEnd };

void OpenLineReader(const char* program);
void CloseLineReader();
// The next line without its line end. `continuation`: the input so far is
// not complete, so the prompt says it reads on. kInterrupted when an
// interrupt arrived while waiting (the request is still pending).
LineStatus ReadInputLine(bool continuation, std::string& line);
void AddToHistory(const std::string& line);
