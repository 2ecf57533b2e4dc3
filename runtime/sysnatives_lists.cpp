// List and table natives: cells, lookups by key, and conversions between
// lists, tables and byte strings.
#include <cstring>

#include "runtime/native.hpp"
#include "runtime/sysnatives.hpp"

namespace velta {

namespace {

// The interpreter runs calls to these two in place (see their rows).
int nativeHd(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  // ref gives 0 for nil or a non-reference, so hd and tl of nil give nil.
  Value l = arg.ref(0);
  return arg.ret(l ? cellHead(arg.vm(), l) : NIL);
}

int nativeTl(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Value l = arg.ref(0);
  return arg.ret(l ? cellTail(arg.vm(), l) : NIL);
}

// Counts cells by following nextCell; a value that is not a reference counts as an empty list.
int64_t cellCount(const VmInstance* vm, Value list) {
  int64_t n = 0;
  for (Value c = isRef(list) ? list : 0; c; c = nextCell(vm, c)) n++;
  return n;
}

// ---- lists ------------------------------------------------------------------

int listlen(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  // The 64-bit count is cut to 32 bits.
  return arg.retInt(static_cast<int32_t>(cellCount(arg.vm(), arg[0])));
}

int listnth(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  // A nil or negative index gives nil before the list is read.
  if (arg.isNil(1) || arg.i(1) < 0) return arg.retNil();
  Value c = arg.ref(0);
  // Example: a::b::c with n = 1 takes one step and returns b; with n = 5 the walk runs off the end
  // and returns nil.
  for (int32_t n = arg.i(1); c && n > 0; n--) c = nextCell(arg.vm(), c);
  return arg.ret(c ? cellHead(arg.vm(), c) : NIL);
}

int listend(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (arg.isNil(1)) return arg.retNil();
  // A negative n returns the whole list unchanged, not nil.
  if (arg.i(1) < 0) return arg.ret(arg[0]);
  Value c = arg.ref(0);
  // Example: a::b::c with n = 0 stays on the first cell and returns its tail, b::c.
  for (int32_t n = arg.i(1); c && n > 0; n--) c = nextCell(arg.vm(), c);
  return arg.ret(c ? cellTail(arg.vm(), c) : NIL);
}

// Walks a list of pairs (or of lists: a cell is a pair [head, tail] too) and
// gives the second slot of the first pair whose first slot matches; nil if none.
template <typename Match>
int switchOn(NativeArgs& arg, Match match) {
  VmInstance* vm = arg.vm();
  // The list is always argument 0; only the match test differs between callers.
  for (Value c = arg.ref(0); c; c = nextCell(vm, c)) {
    Value pair = cellHead(vm, c);
    // Heads that are not cells are skipped. Slot 1 of a cell is its tail, which is why the
    // list-of-lists rows get the tail of the matching list.
    if (isCell(vm, pair) && match(arraySlots(vm, pair)[0])) return arg.ret(arraySlots(vm, pair)[1]);
  }
  return arg.retNil();
}

int listswitch(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  Value key = arg[1];
  // Same word means equal integers, or the same reference for heap values; contents are not
  // compared.
  return switchOn(arg, [key](Value first) { return first == key; });
}

bool equalBytes(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool equalIgnoringCase(const char* a, const char* b) {
  // Only ASCII letters fold; other bytes compare as they are.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  // Stops at the end of a or at the first difference; the final compare catches a b that runs on.
  // Example: "Ab" against "abc" ends with a at its NUL and b at 'c', so no match.
  for (; *a && lower(*a) == lower(*b); a++, b++) {
  }
  return lower(*a) == lower(*b);
}

// Keys compared by content up to the first NUL; a nil key matches only a pair whose key is nil.
template <bool (*Equal)(const char*, const char*)>
int switchOnString(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  VmInstance* vm = arg.vm();
  StrArg key = arg.str(1);
  return switchOn(arg, [&](Value first) {
    // With a nil key only a nil first part matches, so a string never matches a nil key.
    if (!key) return first == NIL;
    // A first part that is not a string never matches a non-nil key.
    return isString(vm, first) && Equal(stringBytes(vm, first), key.bytes);
  });
}

constexpr auto listswitchstr = switchOnString<equalBytes>;
constexpr auto listswitchstri = switchOnString<equalIgnoringCase>;

// hd and tl also carry an inline tag; each switch function serves both the pair row and the
// list-of-lists row.
const NativeRow LIST_ROWS[] = {
    {"hd", "fun[list u0]u0", nativeHd, NATIVE_FUNCTION, 0, "first element", InlineNative::Hd},
    {"tl", "fun[list u0]list u0", nativeTl, NATIVE_FUNCTION, 0, "rest of the list", InlineNative::Tl},
    fn("listlen", "fun[list u0]I", listlen, "number of cells"),
    fn("listnth", "fun[list u0 I]u0", listnth, "element n, counting from 0; nil when n is nil or negative or the list is shorter"),
    fn("listend", "fun[list u0 I]list u0", listend, "the list after element n (so n = 0 gives the tail); the whole list when n is negative"),
    fn("listswitch", "fun[list[u0 u1]u0]u1", listswitch, "the second part of the first pair whose first part is the key (same word); nil if none"),
    fn("listswitchl", "fun[list list u0 u0]list u0", listswitch, "the tail of the first list whose head is the key (same word); nil if none"),
    fn("listswitchstr", "fun[list[S u0]S]u0", listswitchstr, "the second part of the first pair whose string equals the key; nil if none"),
    fn("listswitchlstr", "fun[list list S S]list S", listswitchstr, "the tail of the first list whose head string equals the key; nil if none"),
    fn("listswitchstri", "fun[list[S u0]S]u0", listswitchstri, "as listswitchstr, ignoring case"),
    fn("listswitchlstri", "fun[list list S S]list S", listswitchstri, "as listswitchlstr, ignoring case"),
};

// ---- tables -----------------------------------------------------------------

int newtab(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  // A nil or negative size gives nil rather than an empty table.
  if (arg.isNil(0) || arg.i(0) < 0) return arg.retNil();
  Value tab = arg.newArray(arg.i(0));
  // Failed allocation also gives nil.
  if (!tab) return arg.retNil();
  Value fill = arg[1];
  Value* slots = arraySlots(arg.vm(), tab);
  for (int32_t i = 0, n = arg.i(0); i < n; i++) slots[i] = fill;
  writeBarrier(arg.vm(), fill);  // one value stored n times: one barrier covers it
  return arg.ret(tab);
}

int tablen(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Value tab = arg.array(0);
  // A value that is not a table gives nil, not 0.
  return tab ? arg.retInt(static_cast<int32_t>(blockLength(arg.vm(), tab))) : arg.retNil();
}

// The table's elements as a list, in order or reversed.
template <bool Reversed>
int tabToList(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Value tab = arg.array(0);
  if (!tab) return arg.retNil();
  VmInstance* vm = arg.vm();
  ListBuilder list(ctx);
  // Stops early once the builder reports failure. Example: [1 2 3] reversed prepends each element
  // and gives 3::2::1.
  for (uint32_t i = 0, n = blockLength(vm, tab); i < n && !list.failed(); i++) {
    Value v = arraySlots(vm, tab)[i];
    Reversed ? list.prepend(v) : list.append(v);
  }
  return arg.ret(list.list());
}

// The list's elements as a table, in order or reversed; nil gives an empty table.
template <bool Reversed>
int listToTab(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  // Counting first sizes the table exactly; nil counts 0 and gives an empty table, not nil.
  int64_t n = cellCount(vm, arg[0]);
  Value tab = arg.newArray(n);
  if (!tab) return arg.retNil();
  int64_t i = 0;
  for (Value c = arg.ref(0); c; c = nextCell(vm, c), i++)
    storeSlot(cellHead(vm, c), vm, static_cast<int>(Reversed ? n - 1 - i : i), tab);
  return arg.ret(tab);
}

int tabtostr(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Value tab = arg.array(0);
  if (!tab) return arg.retNil();
  VmInstance* vm = arg.vm();
  uint32_t n = blockLength(vm, tab);
  // The string is allocated with its length only, and each byte is written by the loop below.
  Value s = arg.newString(n, nullptr);
  if (!s) return arg.retNil();
  char* bytes = stringBytes(vm, s);
  const Value* slots = arraySlots(vm, tab);
  // Only the low byte is kept. Example: 300 stores 44, and -1 stores 0xFF.
  for (uint32_t i = 0; i < n; i++) bytes[i] = static_cast<char>(intOf(slots[i]));  // nil reads as 0
  return arg.ret(s);
}

int strtotab(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  // A string is needed; otherwise the result is nil.
  if (!arg.str(0)) return arg.retNil();
  Value tab = arg.newArray(arg.str(0).length);
  if (!tab) return arg.retNil();
  StrArg s = arg.str(0);
  Value* slots = arraySlots(arg.vm(), tab);
  // Bytes are read as signed: 0xFF gives -1 and 0x41 gives 65.
  for (int32_t i = 0; i < s.length; i++) slots[i] = mkInt(static_cast<int8_t>(s.bytes[i]));
  return arg.ret(tab);
}

int tabcatlist(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  int64_t total = 0;
  // Heads that are not tables are skipped here and in the copy loop, so the total matches the
  // number of slots written.
  for (Value c = arg.ref(0); c; c = nextCell(vm, c))
    if (Value t = cellHead(vm, c); isBlockOf(vm, t, KIND_ARRAY)) total += blockLength(vm, t);
  Value tab = arg.newArray(total);
  if (!tab) return arg.retNil();
  // Runs across all the tables, the next free slot in the result.
  int at = 0;
  for (Value c = arg.ref(0); c; c = nextCell(vm, c)) {
    Value t = cellHead(vm, c);
    if (!isBlockOf(vm, t, KIND_ARRAY)) continue;
    for (uint32_t i = 0, n = blockLength(vm, t); i < n; i++) storeSlot(arraySlots(vm, t)[i], vm, at++, tab);
  }
  return arg.ret(tab);
}

// Each row pairs a name and type string with its native.
const NativeRow TABLE_ROWS[] = {
    fn("newtab", "fun[I u0]tab u0", newtab, "a table of n slots, each holding the second argument; nil when n is nil or negative"),
    fn("tablen", "fun[tab u0]I", tablen, "number of slots"),
    fn("tabtolist", "fun[tab u0]list u0", tabToList<false>, "the elements as a list, in order"),
    fn("tabtolistR", "fun[tab u0]list u0", tabToList<true>, "the elements as a list, in reverse order"),
    fn("listtotab", "fun[list u0]tab u0", listToTab<false>, "the elements as a table, in order (nil gives an empty table)"),
    fn("listtotabR", "fun[list u0]tab u0", listToTab<true>, "the elements as a table, in reverse order (nil gives an empty table)"),
    fn("tabtostr", "fun[tab I]S", tabtostr, "a string of the low bytes of the integers"),
    fn("strtotab", "fun[S]tab I", strtotab, "the string's bytes as signed integers (-128 to 127)"),
    fn("tabcatlist", "fun[list tab u0]tab u0", tabcatlist, "one table of the elements of every table of the list, in order"),
};

}  // namespace

// Lists and tables are two packages, each with its own row array.
extern const NativePackage LIST_PACKAGE{"lists", LIST_ROWS};
extern const NativePackage TABLE_PACKAGE{"tables", TABLE_ROWS};

}  // namespace velta
