#include "compiler/compiler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compiler/asm_text.h"
#include "compiler/codegen.h"
#include "compiler/package_writer.h"
#include "compiler/parser.h"
#include "compiler/positions.h"
#include "pkgbuild/pkgbuild.h"
#include "pkgbuild/text.h"

NsCompileResult CompileNewtonScript(const std::vector<nsc::SourceFile>& files, const std::string& packageName) {
  NsCompileResult result;
  std::vector<nsc::Warning> warnings;
  try {
    std::vector<nsc::Unit> units;
    for (size_t k = 0; k < files.size(); k++)
      units.push_back(nsc::Parse(nsc::Tokenize(files[k].text, static_cast<int>(k))));
    nsc::Program program = nsc::Generate(units);
    nsc::RecordPositions(*program.partFrame, files);
    for (const nsc::Warning& w : program.warnings)
      result.diagnostics += nsc::FormatDiagnostic(files, w.pos, "warning", w.message);
    std::string note = "compiled by ktr-nsc from";
    for (const nsc::SourceFile& f : files) note += " " + f.name;
    result.asmText = nsc::AsmText(*program.partFrame, nsc::PackageNames{packageName, note});
    result.package = nsc::BuildPackage(*program.partFrame, packageName);
  } catch (const nsc::CompileError& e) {
    result.diagnostics += nsc::FormatDiagnostic(files, e.pos, "error", e.message);
    return result;
  } catch (const pkgbuild::BuildError& e) {
    // Only sizes can fail here: a package beyond the file format's limits.
    result.diagnostics += (files.empty() ? std::string("ktr-nsc") : files[0].name) + ": error: " + e.message + "\n";
    return result;
  }
  result.ok = true;
  return result;
}

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ns") == 0) name.resize(name.size() - 3);
  return name;
}

}  // namespace

NsCompileResult CompileNewtonScriptFiles(const std::vector<std::string>& paths) {
  std::vector<nsc::SourceFile> files;
  for (const std::string& path : paths) {
    nsc::SourceFile f;
    f.name = path == "-" ? "<stdin>" : path;
    if (!pkgbuild::ReadSourceFile(path, f.text)) {
      NsCompileResult failed;
      failed.diagnostics = "ktr-nsc: can't read " + path + ": " + std::strerror(errno) + "\n";
      return failed;
    }
    files.push_back(std::move(f));
  }
  return CompileNewtonScript(files, paths.empty() || paths[0] == "-" ? std::string("stdin") : BaseName(paths[0]));
}

bool IsNewtonScriptSourceName(const char* name) {
  size_t n = std::strlen(name);
  return n > 3 && std::strcmp(name + n - 3, ".ns") == 0;
}
