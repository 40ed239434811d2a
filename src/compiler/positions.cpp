/*
 * Walks the literals reachable from a root and gives each function found an encoded position
 * table. Visit follows a literal's class, its elements and a function's own literals. Record then
 * numbers the files by their first use in that function.
 */
#include "compiler/positions.h"

#include <set>

#include "objects/source_positions.h"

namespace nsc {

namespace {

class Recorder {
 public:
  explicit Recorder(const std::vector<SourceFile>& files) : files_(files) {}

  void Visit(const Lit& l) {
    if (l.cls) Visit(*l.cls);
    for (const LitP& e : l.elems) Visit(*e);
    // Marks the function before its literals are walked, so one reached again, even through
    // itself, is not walked or recorded twice.
    if (l.kind != Lit::kFunc || !done_.insert(l.func.get()).second) return;
    for (const LitP& e : l.func->literals) Visit(*e);
    Record(*l.func);
  }

 private:
  // Only the files the function's code comes from, in order of use.
  void Record(FuncIR& f) {
    std::vector<int> used;
    std::vector<std::string> names;
    // Positions in files 4, 4 and 2 get the indexes 0, 0 and 1.
    auto index = [&](const Pos& p) {
      for (size_t k = 0; k < used.size(); k++)
        if (used[k] == p.file) return static_cast<uint32_t>(k);
      used.push_back(p.file);
      names.push_back(p.file >= 0 && static_cast<size_t>(p.file) < files_.size() ? files_[static_cast<size_t>(p.file)].name
                                                                                 : std::string("?"));
      return static_cast<uint32_t>(used.size() - 1);
    };
    auto position = [&](const Pos& p) {
      return SourcePosition{index(p), static_cast<uint32_t>(p.line), static_cast<uint32_t>(p.column)};
    };
    // Taken before the instructions, so the function's own file has index 0.
    SourcePosition own = position(f.pos);
    std::vector<PositionEntry> entries;
    for (size_t k = 0; k < f.code.size(); k++) entries.push_back({static_cast<uint32_t>(k), position(f.code[k].pos)});
    f.positions = EncodePositionTable(names, f.name, own, entries);
  }

  const std::vector<SourceFile>& files_;
  std::set<const FuncIR*> done_;
};

}  // namespace

void RecordPositions(const Lit& root, const std::vector<SourceFile>& files) { Recorder(files).Visit(root); }

}  // namespace nsc
