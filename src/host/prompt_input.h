// One input at the prompt: whether the lines typed so far make one, and the
// package it compiles to.
#pragma once

#include <string>

#include "compiler/compiler.h"

enum class InputState {
  kEmpty,       // white space and comments only
  kIncomplete,  // the text ends before the parser could finish: read on
  kReady,       // complete, or wrong before its end (compiling says how)
};

// Told by the compiler's own lexer and parser: an error at the end of the
// text, or a string or comment still open there, means more is to come.
InputState ClassifyInput(const std::string& text);

// The input as the install script of a package, as a statement file is,
// with `name` in its messages. A lone frame constructor is an expression
// here, not a part frame; an assignment that makes a global is what the
// prompt is for, so it gets no warning. `hasValue`: the input ends in a
// statement, whose value the script returns (definitions alone have none).
NsCompileResult CompileInput(const std::string& text, const std::string& name, bool* hasValue);
