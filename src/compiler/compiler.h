// ktr-nsc's one face: NewtonScript source files to a package0 file.
// ktr (`ktr app.ns`) and the ktr-nsc tool both compile through it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compiler/source.h"

struct NsCompileResult {
  bool ok = false;
  std::string asmText;            // the package as ktr-asm source
  std::vector<uint8_t> package;   // the whole package0 file
  std::string diagnostics;        // warnings, then the error when !ok; each with its source line
};

// Takes each diagnostic as it comes, in place of NsCompileResult::diagnostics.
using NsDiagnosticSink = std::function<void(const std::string&)>;

// The warnings shown; the rest are counted in one line after them.
inline constexpr int kShownWarnings = 100;

// Compiles the files, in order, into one package named `packageName`. Out
// of memory is a compile error too.
NsCompileResult CompileNewtonScript(const std::vector<nsc::SourceFile>& files, const std::string& packageName,
                                    const NsDiagnosticSink& sink = nullptr);

// Reads the files and compiles them; an unreadable file is an error too.
NsCompileResult CompileNewtonScriptFiles(const std::vector<std::string>& paths, const NsDiagnosticSink& sink = nullptr);

// True for a file name that ends in ".ns": ktr compiles such arguments.
bool IsNewtonScriptSourceName(const char* name);
