// The objects of a package: symbols, strings, reals, binaries, arrays, maps
// and frames, and the aliases that stand for values given later.
#include <cstring>

#include "objects/symbols.h"
#include "pkgbuild/pkgbuild.h"

namespace pkgbuild {

namespace {

// Makes the objects of a package as entries of objects_, which refer to one another by index. The
// makers call NewObject and then append payload pieces, either bytes or Refs; symbols and most
// maps first go through a lookup, so that equal ones share an object. Aliases may stay inside
// payloads unresolved, and Resolve follows them when a word or an object is needed.
void PutBE32(std::vector<uint8_t>& out, uint32_t w) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
}

}  // namespace

void Fail(SourcePos pos, const std::string& message) { throw BuildError{pos, message}; }

double QuietNaN() {
  uint64_t bits = 0x7FF8000000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Has to come before any other object, because SetPartFrame appends to index 0.
Package::Package() { NewObject(kArrayKind, Nil()); }

// The index stays valid as objects_ grows; a reference to an element may not.
int Package::NewObject(uint8_t flags, Value cls) {
  Obj o;
  o.flags = flags;
  o.cls = std::move(cls);
  objects_.push_back(std::move(o));
  return static_cast<int>(objects_.size() - 1);
}

void Package::AppendRef(int object, Value v) {
  Piece p;
  p.isRef = true;
  p.ref = std::move(v);
  objects_[object].payload.push_back(std::move(p));
}

void Package::AppendBytes(int object, std::vector<uint8_t> bytes) {
  Piece p;
  p.bytes = std::move(bytes);
  objects_[object].payload.push_back(std::move(p));
}

// The payload is the 4-byte hash, the name and a 0 byte, so "Print" takes 10 bytes. Lookup is by
// exact spelling: names that differ in case are separate objects.
int Package::SymbolObject(const std::string& name) {
  auto it = symbols_.find(name);
  if (it != symbols_.end()) return it->second;
  int s = NewObject(kBinaryKind, Value::Word(kSymbolClass));
  std::vector<uint8_t> bytes;
  PutBE32(bytes, SymbolHash(name.c_str()));
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.push_back(0);
  AppendBytes(s, std::move(bytes));
  symbols_[name] = s;
  return s;
}

Value Package::Symbol(const std::string& name) { return Value::Object(SymbolObject(name)); }

Value Package::Binary(Value cls, std::vector<uint8_t> bytes) {
  int o = NewObject(kBinaryKind, std::move(cls));
  AppendBytes(o, std::move(bytes));
  return Value::Object(o);
}

Value Package::Binary(const std::string& className, std::vector<uint8_t> bytes) {
  return Binary(Symbol(className), std::move(bytes));
}

// The units 0x0048 0x0069 become the bytes 00 48 00 69 00 00. An empty string still has its two 0
// bytes.
std::vector<uint8_t> StringPayload(const std::vector<uint16_t>& units) {
  std::vector<uint8_t> bytes;
  for (uint16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u >> 8));
    bytes.push_back(static_cast<uint8_t>(u));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

Value Package::String(const std::vector<uint16_t>& units) { return Binary("String", StringPayload(units)); }

Value Package::RealBits(uint64_t bits) {
  std::vector<uint8_t> bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
  return Binary("Real", std::move(bytes));
}

// Copies the bits instead of converting the value, so the sign of zero and the bits of a NaN are
// kept.
Value Package::Real(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return RealBits(bits);
}

Value Package::Array(Value cls, const std::vector<Value>& elements) {
  int a = NewObject(kArrayKind, std::move(cls));
  for (const Value& e : elements) AppendRef(a, e);
  return Value::Object(a);
}

// A negative superObject means no supermap and is stored as nil. The order of names is part of the
// key: the same names in another order make another map.
int Package::MapObject(int superObject, const std::vector<std::string>& names, int32_t mapClass) {
  auto key = std::make_tuple(mapClass, superObject, names);
  auto it = maps_.find(key);
  if (it != maps_.end()) return it->second;
  int m = NewObject(kArrayKind, Integer(mapClass));
  maps_[key] = m;
  AppendRef(m, superObject < 0 ? Nil() : Value::Object(superObject));
  for (const std::string& n : names) AppendRef(m, Symbol(n));
  return m;
}

// A supermap given as a word or an alias makes a map of its own: sharing is
// decided on objects, which such a map may not name.
Value Package::Map(Value superMap, const std::vector<std::string>& names, int32_t mapClass) {
  if (superMap.IsNil()) return Value::Object(MapObject(-1, names, mapClass));
  if (superMap.kind == Value::kObject) return Value::Object(MapObject(superMap.object, names, mapClass));
  int m = NewObject(kArrayKind, Integer(mapClass));
  AppendRef(m, std::move(superMap));
  for (const std::string& n : names) AppendRef(m, Symbol(n));
  return Value::Object(m);
}

// Names and values are collected in one pass, so value k belongs to name k of the map. The frame
// is made before its map and thus precedes it in the file.
Value Package::Frame(const std::vector<std::pair<std::string, Value>>& slots) {
  int f = NewObject(kFrameKind, Nil());
  std::vector<std::string> names;
  for (const auto& [name, value] : slots) {
    names.push_back(name);
    AppendRef(f, value);
  }
  SetClass(f, Map(Nil(), names));
  return Value::Object(f);
}

Value Package::Resolve(const Value& v, std::string* lastAlias) const {
  const Value* cur = &v;
  size_t steps = 0;
  while (cur->kind == Value::kAlias) {
    auto it = aliases_.find(cur->alias);
    if (it == aliases_.end()) Fail(cur->pos, "undefined label '" + cur->alias + "'");
    // Left untouched when `v` is no alias, so the caller should pass an empty string.
    if (lastAlias) *lastAlias = cur->alias;
    // A chain without a loop passes each alias at most once. With two aliases, a for b and b for
    // a, the third step exceeds the count and fails.
    if (++steps > aliases_.size()) Fail(v.pos, "label '" + v.alias + "' stands for itself");
    cur = &it->second;
  }
  return *cur;
}

}  // namespace pkgbuild
