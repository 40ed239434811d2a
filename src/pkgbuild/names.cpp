// Mnemonics and primitive names, from the machine's own tables.
#include "formats/fqfn_names.h"
#include "pkgbuild/pkgbuild.h"

namespace pkgbuild {

namespace {

// Finds instruction forms and primitives by exact, case-sensitive search through tables, the first
// match winning. The mnemonic table is expanded from the machine's lists, so additions there need
// no change here.
const Mnemonic kMnemonics[] = {
#define KTR_PKGBUILD_OPCODE(op, name, mnemonic, operand, effect) {mnemonic, op, false, 0, Operand::operand},
    KTR_OPCODES(KTR_PKGBUILD_OPCODE)
#undef KTR_PKGBUILD_OPCODE
#define KTR_PKGBUILD_SIMPLE(b, name, mnemonic, effect) {mnemonic, kOpSimple, true, b, Operand::kNone},
    KTR_SIMPLE_INSTRUCTIONS(KTR_PKGBUILD_SIMPLE)
#undef KTR_PKGBUILD_SIMPLE
};

}  // namespace

// The result points into the static table: it stays valid and is not the caller's to free.
const Mnemonic* FindMnemonic(const std::string& name) {
  for (const Mnemonic& m : kMnemonics)
    if (name == m.name) return &m;
  return nullptr;
}

int FindPrimitive(const std::string& name) {
  for (unsigned k = 0; k < kFqfnCount; k++)
    if (name == kFqfnNames[k]) return static_cast<int>(k);
  return -1;
}

}  // namespace pkgbuild
