/*
 * Turns NewtonScript sources into assembler text and the bytes of a package. One entry point reads
 * the files and hands them to the other, which parses them all, generates one part frame and
 * writes both outputs from it. Failures of these steps don't leave as exceptions but become
 * diagnostics, with ok left false. Diagnostics go to the caller's sink as they come, or gather in
 * the result when there is none.
 */
#include "compiler/compiler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "compiler/asm_text.h"
#include "compiler/codegen.h"
#include "compiler/package_writer.h"
#include "compiler/parser.h"
#include "compiler/positions.h"
#include "pkgbuild/pkgbuild.h"
#include "pkgbuild/text.h"

NsCompileResult CompileNewtonScript(const std::vector<nsc::SourceFile>& files, const std::string& packageName,
                                    const NsDiagnosticSink& sink) {
  NsCompileResult result;
  auto write = [&](const std::string& text) {
    if (sink) {
      sink(text);
    } else {
      result.diagnostics += text;
    }
  };
  std::string fileName = files.empty() ? std::string("ktr-nsc") : files[0].name;
  int warnings = 0;
  // With 103 warnings, 100 are shown and this line reports 3 more. It also runs before a compile
  // error is written, so the error comes last.
  auto more = [&] {
    if (warnings > kShownWarnings)
      write(fileName + ": " + std::to_string(warnings - kShownWarnings) + " more warnings not shown\n");
  };
  try {
    std::vector<nsc::Unit> units;
    for (size_t k = 0; k < files.size(); k++)
      units.push_back(nsc::Parse(nsc::Tokenize(files[k].text, static_cast<int>(k))));
    nsc::Program program = nsc::Generate(units, [&](const nsc::Warning& w) {
      if (++warnings <= kShownWarnings) write(nsc::FormatDiagnostic(files, w.pos, "warning", w.message));
    });
    // Positions are recorded before either output is made, so both are written from the same
    // frame.
    nsc::RecordPositions(*program.partFrame, files);
    more();
    std::string note = "compiled by ktr-nsc from";
    for (const nsc::SourceFile& f : files) note += " " + f.name;
    result.asmText = nsc::AsmText(*program.partFrame, nsc::PackageNames{packageName, note});
    result.package = nsc::BuildPackage(*program.partFrame, packageName);
  } catch (const nsc::CompileError& e) {
    more();
    write(nsc::FormatDiagnostic(files, e.pos, "error", e.message));
    return result;
  } catch (const pkgbuild::BuildError& e) {
    // Only sizes can fail here: a package beyond the file format's limits.
    write(fileName + ": error: " + e.message + "\n");
    return result;
  } catch (const std::bad_alloc&) {
    NsCompileResult failed;  // gives back what the compilation held
    // The old result is released before the message is built, since that needs memory itself.
    result = std::move(failed);
    write(fileName + ": error: out of memory\n");
    return result;
  }
  result.ok = true;
  return result;
}

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name that is only ".ns" is kept, so the result isn't empty; "dir/app.ns" gives "app".
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ns") == 0) name.resize(name.size() - 3);
  return name;
}

}  // namespace

// Stops at the first file that can't be read, before anything is compiled.
NsCompileResult CompileNewtonScriptFiles(const std::vector<std::string>& paths, const NsDiagnosticSink& sink) {
  std::vector<nsc::SourceFile> files;
  for (const std::string& path : paths) {
    nsc::SourceFile f;
    f.name = path == "-" ? "<stdin>" : path;
    if (!pkgbuild::ReadSourceFile(path, f.text)) {
      NsCompileResult failed;
      std::string text = "ktr-nsc: can't read " + path + ": " + std::strerror(errno) + "\n";
      if (sink) {
        sink(text);
      } else {
        failed.diagnostics = text;
      }
      return failed;
    }
    files.push_back(std::move(f));
  }
  // The package is named after the first file alone.
  return CompileNewtonScript(files, paths.empty() || paths[0] == "-" ? std::string("stdin") : BaseName(paths[0]),
                             sink);
}

bool IsNewtonScriptSourceName(const char* name) {
  size_t n = std::strlen(name);
  return n > 3 && std::strcmp(name + n - 3, ".ns") == 0;
}
