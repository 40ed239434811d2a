// ktr-nsc's one face: NewtonScript source files to a package0 file.
// ktr (`ktr app.ns`) and the ktr-nsc tool both compile through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/source.h"

struct NsCompileResult {
  bool ok = false;
  std::string asmText;            // the package as ktr-asm source
  std::vector<uint8_t> package;   // the whole package0 file
  std::string diagnostics;        // warnings, then the error when !ok; each with its source line
};

// Compiles the files, in order, into one package named `packageName`.
NsCompileResult CompileNewtonScript(const std::vector<nsc::SourceFile>& files, const std::string& packageName);

// Reads the files and compiles them; an unreadable file is an error too.
NsCompileResult CompileNewtonScriptFiles(const std::vector<std::string>& paths);

// True for a file name that ends in ".ns": ktr compiles such arguments.
bool IsNewtonScriptSourceName(const char* name);
