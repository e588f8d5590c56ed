// PTX text to decoded entries: a tokenizer, the module-level directives, and
// one decoder per instruction family that accepts exactly the modifiers and
// operand forms it knows.
#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "tests/cuda_build/ptx/ptx.h"

namespace ptx {

// The tokenizer emits a whole word or one punctuation character, so text holds at least one
// character and the parser may read text[0] directly. The line counts from 1 and is the one the
// token starts on.
struct Token {
  std::string text;
  int line;
};

namespace {

// Dots, dollar signs and percent signs count as word characters, so ld.global.u32, %tid.x and a $
// label each arrive as one token and the decoders split them later. The cast matters because
// std::isalnum is undefined for negative char values.
bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '%';
}

std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  int line = 1;
  // The loop header does not advance i; each branch must move it forward or throw, or the loop
  // would not end.
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (text.compare(i, 2, "//") == 0) {
      // This stops on the newline, not after it, so the next round counts the line.
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) throw Error("unterminated comment at line " + std::to_string(line));
      // Newlines inside a block comment are counted here because i jumps past them; without this,
      // later error messages would name too small a line.
      for (size_t k = i; k < end; ++k) line += text[k] == '\n';
      i = end + 2;
    } else if (isWordChar(c)) {
      size_t end = i;
      while (end < text.size() && isWordChar(text[end])) ++end;
      tokens.push_back({text.substr(i, end - i), line});
      i = end;
    } else if (std::strchr("{}()[],;:+-=@!<>", c) != nullptr) {
      // A minus sign is a token of its own, so -4 reaches the operand readers as two tokens and
      // they apply the sign.
      tokens.push_back({std::string(1, c), line});
      ++i;
    } else {
      throw Error("unknown character '" + std::string(1, c) + "' at line " + std::to_string(line));
    }
  }
  return tokens;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The index runs one step past the last character so that the final part is pushed too.
  // "mul.lo.s32" gives three parts, and a text without a separator, even an empty one, gives one,
  // so parts[0] exists in the result.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Returns false and leaves *type as it was for a name outside the table, so callers must not read
// the type after a false result. Types such as f64 and f16 are absent and therefore rejected
// wherever a type is parsed.
bool parseType(const std::string& name, Type* type) {
  static const std::unordered_map<std::string, Type> types = {
      {"b8", {Kind::Bits, 8}},       {"b16", {Kind::Bits, 16}},     {"b32", {Kind::Bits, 32}},
      {"b64", {Kind::Bits, 64}},     {"u8", {Kind::Unsigned, 8}},   {"u16", {Kind::Unsigned, 16}},
      {"u32", {Kind::Unsigned, 32}}, {"u64", {Kind::Unsigned, 64}}, {"s8", {Kind::Signed, 8}},
      {"s16", {Kind::Signed, 16}},   {"s32", {Kind::Signed, 32}},   {"s64", {Kind::Signed, 64}},
      {"f32", {Kind::Float, 32}},    {"pred", {Kind::Predicate, 1}}};
  const auto found = types.find(name);
  if (found == types.end()) return false;
  *type = found->second;
  return true;
}

// "void K<uchar2, plimvard::RGBA32, uint2>(unsigned char const*, ...)" -> "K<uchar2, RGBA32, uint2>"
std::string kernelNameOf(const std::string& mangled) {
  int status = 0;
  // __cxa_demangle allocates the returned buffer with malloc, so it is copied into a string and
  // released with free.
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  // A name that does not demangle is used unchanged as the kernel name.
  if (status != 0 || demangled == nullptr) return mangled;
  std::string name = demangled;
  std::free(demangled);
  // The demangled form of a template function begins with its return type, which is not part of
  // the name callers look up.
  if (name.rfind("void ", 0) == 0) name.erase(0, 5);
  int depth = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    // Only a parenthesis outside all angle brackets opens the parameter list. In K<(E)1>(int) the
    // first one sits at depth 1 and is kept; the second, at depth 0, ends the name, leaving
    // K<(E)1>.
    if (name[i] == '(' && depth == 0) {
      name.erase(i);
      break;
    }
  }
  // The qualifier is 10 characters long and can occur several times, in the function name and in
  // template arguments, so the search repeats until none is left.
  for (size_t at; (at = name.find("plimvard::")) != std::string::npos;) name.erase(at, 10);
  return name;
}

}  // namespace

class Parser {
 public:
  // Tokenizing happens here, so a character or comment error is thrown before any directive is
  // read, and without the module name that fail() adds. The module is held by pointer and filled
  // in place.
  Parser(const std::string& text, Module* module) : tokens_(tokenize(text)), module_(module) {}

  // Each round consumes one directive completely, so the next token must again be a directive.
  // Anything not listed fails instead of being skipped, including .func after .visible and an
  // .entry without .visible or .weak.
  void parseModule() {
    while (!atEnd()) {
      const Token& t = next();
      if (t.text == ".version") {
        next();
      } else if (t.text == ".target") {
        const std::string target = next().text;
        // Just one word is read. A target list such as "sm_80, texmode" fails on the next round,
        // where the comma is taken for a directive.
        if (target.rfind("sm_", 0) != 0) fail(t, "target " + target);
      } else if (t.text == ".address_size") {
        if (next().text != "64") fail(t, "address size other than 64");
      } else if (t.text == ".const") {
        parseConstant(t);
      } else if (t.text == ".global") {
        parseGlobalVariable(t);
      } else if (t.text == ".visible" || t.text == ".weak") {
        expect(".entry");
        parseEntry();
      } else {
        fail(t, "directive " + t.text);
      }
    }
  }

 private:
  // Marked noreturn because callers go on to use values that are valid only when the check before
  // the call passed. The message puts "unknown" in front, so `what` should start with a noun.
  [[noreturn]] void fail(const Token& at, const std::string& what) const {
    throw Error(module_->name_ + ":" + std::to_string(at.line) + ": unknown " + what);
  }
  bool atEnd() const { return position_ >= tokens_.size(); }
  const Token& peek() const {
    // Throwing here is what ends loops such as "read until }" when the text is cut short; they
    // have no end check of their own.
    if (atEnd()) throw Error(module_->name_ + ": unexpected end of text");
    return tokens_[position_];
  }
  const Token& next() {
    const Token& t = peek();
    ++position_;
    return t;
  }
  const Token& expect(const std::string& text) {
    const Token& t = next();
    if (t.text != text) fail(t, "'" + t.text + "' where '" + text + "' belongs");
    return t;
  }
  // Base 0 lets the prefix choose the radix: 10 is ten, 0x10 is sixteen and 010 is eight. The end
  // pointer must reach the end of the token, so 12x fails instead of reading as 12.
  uint64_t number(const Token& t) const {
    char* end = nullptr;
    const uint64_t value = std::strtoull(t.text.c_str(), &end, 0);
    if (t.text.empty() || *end != '\0') fail(t, "number " + t.text);
    return value;
  }
  uint32_t alignment() {
    expect(".align");
    return static_cast<uint32_t>(number(next()));
  }
  // A type directive such as .b32; `what` names its use when it is none.
  Type typeDirective(const std::string& what) {
    const Token& t = next();
    Type type;
    // The size and dot are tested before substr and parseType. Since fail() does not return,
    // `type` is set whenever the return below is reached.
    if (t.text.size() < 2 || t.text[0] != '.' || !parseType(t.text.substr(1), &type)) fail(t, what + " " + t.text);
    return type;
  }
  // [N] or <N> after a name, or `none` without.
  uint64_t optionalCount(const char* open, const char* close, uint64_t none) {
    // Peeking leaves the token in place when there is no count. The fallback differs by caller: a
    // constant without brackets is one element, while a register without a count gets 0, which
    // means its name takes no number.
    if (peek().text != open) return none;
    next();
    const uint64_t count = number(next());
    expect(close);
    return count;
  }

  // .const .align 4 .b8 name[36];
  void parseConstant(const Token& at) {
    alignment();
    const Type type = typeDirective("constant type");
    // A predicate has 1 bit, so the byte size computed below would round down to 0.
    if (type.kind == Kind::Predicate) fail(at, "constant type .pred");
    const std::string name = next().text;
    const uint64_t count = optionalCount("[", "]", 1);
    if (peek().text != ";") fail(at, "constant initializer of " + name);
    next();
    // The size is in bytes: .b8 name[36] gives 36 * 8 / 8 = 36, and .b32 name[9] gives 9 * 32 / 8
    // = 36. Loads from the constant are checked against this size, and its position in constants_
    // becomes their symbol.
    module_->constants_.push_back({name, static_cast<uint32_t>(count * type.bits / 8)});
  }

  // Device variables a front end emits for namespace-scope objects; no kernel
  // instruction here may address one, so only their declaration is read.
  void parseGlobalVariable(const Token& at) {
    alignment();
    typeDirective("global variable type");
    next();  // the name
    while (peek().text != ";") {
      const Token& t = next();
      const bool known = t.text == "[" || t.text == "]" || t.text == "=" || t.text == "{" || t.text == "}" ||
                         t.text == "," || t.text == "(" || t.text == ")" || t.text == "-" || isWordChar(t.text[0]);
      // A leading dot or percent sign passes isWordChar but marks a directive or register.
      // Rejecting it keeps a missing semicolon from swallowing the text that follows.
      if (!known || t.text[0] == '.' || t.text[0] == '%') fail(at, "global variable initializer '" + t.text + "'");
    }
    next();
  }

  // Parameters keep their order in the signature, because ld.param refers to them by position.
  // Each must be a plain integer or bits type of at least 8 bits; an aggregate written with .align
  // fails in typeDirective.
  void parseEntry() {
    Entry entry;
    entry.name = next().text;
    entry.kernel = kernelNameOf(entry.name);
    expect("(");
    while (peek().text != ")") {
      const Token& param = expect(".param");
      const Type type = typeDirective("parameter type");
      if (type.bits < 8 || type.kind == Kind::Float) fail(param, "parameter type of " + peek().text);
      entry.parameters.push_back({next().text, static_cast<uint32_t>(type.bits / 8)});
      if (peek().text == ",") next();
    }
    next();
    // A declaration adds nothing to entries_, so a later definition of the same name is not
    // counted as a duplicate.
    if (peek().text == ";") {  // a declaration; the definition follows
      next();
      return;
    }
    expect("{");
    parseBody(&entry);
    for (const Entry& e : module_->entries_)
      if (e.name == entry.name) fail(tokens_[position_ - 1], "second definition of " + entry.name);
    // The entry is moved in only after its body has decoded and the duplicate check has passed, so
    // entries_ holds complete definitions with distinct names.
    module_->entries_.push_back(std::move(entry));
  }

  void parseBody(Entry* entry) {
    // Names are local to one kernel. Register indices restart at 0 with the new entry's
    // registerBits, so a name left over from the previous kernel would point into the wrong table.
    registers_.clear();
    labels_.clear();
    // A branch may precede its label, so targets are filled in after the whole body is read.
    // Branches are kept as indices because entry->code may reallocate while it grows.
    std::vector<std::pair<size_t, Token>> branches;
    while (peek().text != "}") {
      const Token& t = next();
      if (t.text == ".reg") {
        declareRegisters(entry);
      } else if (peek().text == ":" && t.text[0] == '$') {
        next();
        // A label stands for the instruction that follows it: after three decoded instructions it
        // gets 3, the index the next one will take. Labels themselves occupy no slot in the code.
        labels_[t.text] = static_cast<uint32_t>(entry->code.size());
      } else if (t.text[0] == '.' || t.text == "{") {
        fail(t, "directive " + t.text + " in a kernel body");
      } else {
        // The token was already consumed to test for a directive or label, so step back to make it
        // the first token of the statement.
        --position_;
        std::vector<Token> statement;
        while (peek().text != ";") statement.push_back(next());
        next();
        entry->code.push_back(decode(*entry, statement));
        // decode() accepts bra only with its target as the last token, so statement.back() is the
        // label.
        if (entry->code.back().op == Op::Bra) branches.emplace_back(entry->code.size() - 1, statement.back());
      }
    }
    next();
    for (const auto& [index, label] : branches) {
      const auto found = labels_.find(label.text);
      if (found == labels_.end()) fail(label, "label " + label.text);
      entry->code[index].target = found->second;
    }
    // With an unguarded ret required as the last instruction (decode() refuses a predicated one),
    // execution cannot fall off the end of the code.
    if (entry->code.empty() || entry->code.back().op != Op::Ret) fail(tokens_[position_ - 1], "kernel end without ret");
  }

  // .reg .b32 %r<84>;  or  .reg .f32 %f;
  void declareRegisters(Entry* entry) {
    const Token& at = peek();
    const Type type = typeDirective("register type");
    // Byte values live in wider registers instead, which is why loads, stores and conversions of
    // 8-bit types accept a register wider than the type.
    if (type.bits == 8) fail(at, "register type of 8 bits");
    const std::string base = next().text;
    const uint64_t count = optionalCount("<", ">", 0);
    expect(";");
    const auto declare = [&](const std::string& name) {
      // The index is the size of registerBits before the push, so registerBits and registerNames
      // must grow together. emplace leaves an existing entry alone and reports it, which is how a
      // repeated name is caught.
      if (!registers_.emplace(name, static_cast<uint32_t>(entry->registerBits.size())).second)
        fail(at, "second declaration of register " + name);
      entry->registerBits.push_back(type.bits);
      entry->registerNames.push_back(name);
    };
    // .reg .b32 %r<84> declares %r0 to %r83 through the loop below, while .reg .f32 %f declares
    // just %f here and the loop does not run.
    if (count == 0) declare(base);
    for (uint64_t i = 0; i < count; ++i) declare(base + std::to_string(i));
  }

  // --- operands ---------------------------------------------------------

  struct Cursor {
    const std::vector<Token>& tokens;
    size_t at;
    // Past the end this returns the last token, so that an error message still has a token and
    // line to name. It is no sign that a token is left, so test done() first.
    const Token& peek() const { return tokens[at < tokens.size() ? at : tokens.size() - 1]; }
    bool done() const { return at >= tokens.size(); }
  };

  uint32_t registerIndex(const Token& t) const {
    const auto found = registers_.find(t.text);
    if (found == registers_.end()) fail(t, "register " + t.text);
    return found->second;
  }

  // Reads one operand and advances the cursor past it, without checking width or type; the caller
  // does that with requireOperand or requireRegister once it knows the instruction type.
  // `statement` is the opcode token, used to report a missing operand.
  Operand readScalar(Cursor& c, const Token& statement) const {
    if (c.done()) fail(statement, "operand list of " + statement.text);
    const Token& t = c.tokens[c.at++];
    Operand operand;
    if (t.text[0] == '%') {
      static const std::unordered_map<std::string, Special> specials = {
          {"%tid", Special::Tid}, {"%ntid", Special::Ntid}, {"%ctaid", Special::Ctaid}, {"%nctaid", Special::Nctaid}};
      const std::vector<std::string> parts = split(t.text, '.');
      const auto special = specials.find(parts[0]);
      if (special != specials.end()) {
        if (parts.size() != 2 || parts[1].size() != 1 || parts[1][0] < 'x' || parts[1][0] > 'z')
          fail(t, "special register " + t.text);
        operand.kind = Operand::Kind::Special;
        // Each special register takes three consecutive indices, for x, y and z. For an enumerator
        // of value s, .x is 3s, .y is 3s + 1 and .z is 3s + 2. These indices have nothing to do
        // with the declared registers.
        operand.index = static_cast<uint32_t>(special->second) * 3 + (parts[1][0] - 'x');
        return operand;
      }
      operand.kind = Operand::Kind::Register;
      operand.index = registerIndex(t);
      return operand;
    }
    operand.kind = Operand::Kind::Immediate;
    bool negative = false;
    const Token* value = &t;
    if (t.text == "-") {
      negative = true;
      if (c.done()) fail(t, "operand '-'");
      value = &c.tokens[c.at++];
    }
    const std::string& text = value->text;
    // Ten characters are the 0f prefix plus eight hex digits, the exact bit pattern of a single:
    // 0f3F800000 is 1.0 and stores 0x3F800000. With a minus in front this branch is skipped, and
    // number() then fails at the f.
    if (text.size() == 10 && (text.rfind("0f", 0) == 0 || text.rfind("0F", 0) == 0) && !negative) {
      char* end = nullptr;
      operand.bits = std::strtoull(text.c_str() + 2, &end, 16);
      if (*end != '\0') fail(*value, "float immediate " + text);
      operand.floatLiteral = true;
      return operand;
    }
    // This also rejects a minus before a register, since what follows the sign must start with a
    // digit.
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) fail(*value, "operand " + text);
    operand.bits = number(*value);
    // The negative value is kept as 64-bit two's complement, so -1 becomes all ones.
    // requireOperand relies on this sign extension when it checks the range.
    if (negative) operand.bits = 0 - operand.bits;
    return operand;
  }

  void expectIn(Cursor& c, const char* text, const Token& statement) const {
    if (c.done() || c.tokens[c.at].text != text)
      fail(c.done() ? statement : c.tokens[c.at], std::string("operand syntax; '") + text + "' expected");
    ++c.at;
  }

  // {a, b, ...} or a single operand; returns the count.
  int readList(Cursor& c, Operand* out, int most, const Token& statement) const {
    if (c.done() || c.peek().text != "{") {
      out[0] = readScalar(c, statement);
      return 1;
    }
    ++c.at;
    int n = 0;
    for (;;) {
      // The limit is tested before the write, so `out` needs room for `most` elements and no more.
      // An empty pair of braces fails in readScalar, which does not accept the closing brace as an
      // operand.
      if (n == most) fail(statement, "vector operand of more than " + std::to_string(most) + " elements");
      out[n++] = readScalar(c, statement);
      if (!c.done() && c.peek().text == ",") {
        ++c.at;
        continue;
      }
      expectIn(c, "}", statement);
      return n;
    }
  }

  // [base], [base+offset], [base+-offset]; base is a register or a name.
  std::pair<Token, int64_t> readAddress(Cursor& c, const Token& statement) const {
    expectIn(c, "[", statement);
    if (c.done()) fail(statement, "address");
    // The base is returned as an unresolved token because its meaning depends on the state space:
    // a register for global memory, a parameter or constant name otherwise.
    const Token base = c.tokens[c.at++];
    int64_t offset = 0;
    if (!c.done() && c.peek().text == "+") {
      ++c.at;
      bool negative = false;
      // A negative offset is written after the plus, so [%rd1+-4] gives -4. The form [%rd1-4]
      // fails at the closing bracket check below.
      if (!c.done() && c.peek().text == "-") {
        negative = true;
        ++c.at;
      }
      if (c.done()) fail(statement, "address offset");
      const Token& amount = c.tokens[c.at++];
      if (!std::isdigit(static_cast<unsigned char>(amount.text[0]))) fail(amount, "address offset " + amount.text);
      offset = static_cast<int64_t>(number(amount));
      if (negative) offset = -offset;
    }
    expectIn(c, "]", statement);
    return {base, offset};
  }

  void comma(Cursor& c, const Token& statement) const { expectIn(c, ",", statement); }
  // Every decoder ends its operands with this check; without it, extra operands would be dropped
  // silently.
  void finish(Cursor& c, const Token& statement) const {
    if (!c.done()) fail(c.peek(), "operand '" + c.peek().text + "' after the last of " + statement.text);
  }

  // --- register width rules -------------------------------------------

  uint8_t widthOf(const Entry& entry, const Operand& operand) const {
    // Valid for register operands only, because the index of a special register belongs to another
    // numbering.
    return entry.registerBits[operand.index];
  }
  // An operand of an instruction of `type`: a register of exactly its width,
  // or an immediate of the matching kind.
  void requireOperand(const Entry& entry, const Operand& operand, Type type, const Token& at, bool wider = false) const {
    if (operand.kind == Operand::Kind::Register) {
      const uint8_t bits = widthOf(entry, operand);
      // With `wider`, an 8-bit type fits a 16-, 32- or 64-bit register; without it, the widths
      // must be equal. A predicate needs a 1-bit register in either case.
      const bool fits = type.kind == Kind::Predicate ? bits == 1 : (wider ? bits >= type.bits && bits > 1 : bits == type.bits);
      if (!fits) fail(at, "register width " + std::to_string(bits) + " for a " + std::to_string(type.bits) + "-bit operand");
    } else if (operand.kind == Operand::Kind::Immediate) {
      if (type.kind == Kind::Predicate) fail(at, "immediate predicate");
      if (operand.floatLiteral != (type.kind == Kind::Float)) fail(at, "immediate of another kind than " + at.text);
      // An integer fits the width unsigned, or as a negative number.
      const uint64_t high = type.bits >= 64 ? 0 : operand.bits >> (type.bits - 1);
      // For 32 bits both values are shifted right by 31. 0xFFFFFFFF leaves 1 and passes;
      // 0x100000000 leaves 2 and fails. -2147483648 leaves 33 ones, equal to `ones`, and passes,
      // while one less ends in a zero bit and fails. At 64 bits both are 0 and the check passes.
      const uint64_t ones = type.bits >= 64 ? 0 : ~uint64_t{0} >> (type.bits - 1);
      if (high > 1 && high != ones) fail(at, "immediate wider than " + std::to_string(type.bits) + " bits");
    } else if (operand.kind == Operand::Kind::Special) {
      // decodeMov handles special registers before it would call this function, so the other
      // instructions cannot read them directly.
      fail(at, "special register operand outside mov.u32");
    }
  }
  void requireRegister(const Entry& entry, const Operand& operand, Type type, const Token& at, bool wider = false) const {
    if (operand.kind != Operand::Kind::Register) fail(at, "non-register destination");
    requireOperand(entry, operand, type, at, wider);
  }

  // --- instructions -----------------------------------------------------

  Instruction decode(const Entry& entry, const std::vector<Token>& statement) {
    Instruction in{};
    size_t first = 0;
    if (statement[0].text == "@") {
      size_t at = 1;
      if (at < statement.size() && statement[at].text == "!") {
        in.guardNegated = true;
        ++at;
      }
      if (at >= statement.size()) fail(statement[0], "guard");
      in.guard = static_cast<int32_t>(registerIndex(statement[at]));
      if (entry.registerBits[in.guard] != 1) fail(statement[at], "guard register " + statement[at].text);
      // The opcode follows the guard: in "@!%p1 bra $L" the guard takes tokens 0 to 2 and first
      // becomes 3.
      first = at + 1;
    }
    if (first >= statement.size()) fail(statement[0], "empty statement");
    const Token& opcode = statement[first];
    in.line = opcode.line;
    // The text is rebuilt from tokens, starting at the opcode so the guard is left out. Spaces are
    // dropped before a comma or closing bracket and after an opening bracket or sign; a plus still
    // gets one in front, giving [%rd1 +4].
    for (size_t i = first; i < statement.size(); ++i) {
      if (!in.text.empty() && statement[i].text != "," && statement[i].text != "]" && statement[i].text != "}" &&
          in.text.back() != '[' && in.text.back() != '{' && in.text.back() != '+' && in.text.back() != '-')
        in.text += ' ';
      in.text += statement[i].text;
    }
    std::vector<std::string> parts = split(opcode.text, '.');
    const std::string mnemonic = parts[0];
    std::vector<std::string> modifiers(parts.begin() + 1, parts.end());
    Cursor c{statement, first + 1};
    // The list keeps references to `modifiers`, the opcode and this parser, so all three must
    // outlive it; they do, as the decoders finish before this function returns.
    ModifierList m(modifiers, opcode, *this);

    if (mnemonic == "ld" || mnemonic == "st") decodeMemory(entry, in, m, c, opcode, mnemonic == "ld");
    else if (mnemonic == "tex") decodeTexture(entry, in, m, c, opcode);
    else if (mnemonic == "mov") decodeMov(entry, in, m, c, opcode);
    else if (mnemonic == "cvta") decodeCvta(entry, in, m, c, opcode);
    else if (mnemonic == "cvt") decodeCvt(entry, in, m, c, opcode);
    else if (mnemonic == "setp") decodeSetp(entry, in, m, c, opcode);
    else if (mnemonic == "selp") decodeSelp(entry, in, m, c, opcode);
    else if (mnemonic == "bra") {
      in.op = Op::Bra;
      m.optional("uni");
      m.done();
      if (c.done() || c.peek().text[0] != '$') fail(opcode, "branch target");
      // The label is only stepped over here; parseBody fills in the target once all labels of the
      // kernel are known.
      ++c.at;
      finish(c, opcode);
    } else if (mnemonic == "ret") {
      in.op = Op::Ret;
      m.done();
      finish(c, opcode);
      if (in.guard >= 0) fail(opcode, "predicated ret");
    } else decodeArithmetic(entry, in, mnemonic, m, c, opcode);
    return in;
  }

  // Modifiers are taken one by one from the front; whatever is left unknown is named.
  class ModifierList {
   public:
    ModifierList(std::vector<std::string>& list, const Token& at, const Parser& parser)
        : list_(list), at_(at), parser_(parser) {}
    // Only the front of the list is compared, so decoders must ask in the order the modifiers are
    // written. A false result consumes nothing.
    bool optional(const std::string& name) {
      if (next_ < list_.size() && list_[next_] == name) {
        ++next_;
        return true;
      }
      return false;
    }
    void require(const std::string& name) {
      if (!optional(name)) parser_.fail(at_, "form " + at_.text + " (." + name + " expected)");
    }
    Type type() {
      Type t;
      // The error separates a modifier that is no type from a missing type. This is where an
      // unsupported modifier ahead of the type, such as .ftz in add.rn.ftz.f32, is reported.
      if (next_ >= list_.size() || !parseType(list_[next_], &t))
        parser_.fail(at_, next_ < list_.size() ? "modifier ." + list_[next_] + " of " + at_.text : "form " + at_.text + " (no type)");
      ++next_;
      return t;
    }
    // The empty string returned at the end matches none of the names or tables it is compared
    // with. Call skip() only after a peeked name was recognized.
    std::string peek() const { return next_ < list_.size() ? list_[next_] : std::string(); }
    void skip() { ++next_; }
    // Call this after the last modifier is taken and before relying on the form, so that an
    // unsupported trailing modifier is an error and not ignored.
    void done() const {
      if (next_ < list_.size()) parser_.fail(at_, "modifier ." + list_[next_] + " of " + at_.text);
    }

   private:
    std::vector<std::string>& list_;
    size_t next_ = 0;
    const Token& at_;
    const Parser& parser_;
  };

  void decodeMemory(const Entry& entry, Instruction& in, ModifierList& m, Cursor& c, const Token& opcode, bool load) {
    const std::string space = m.peek();
    if (space != "param" && space != "const" && space != "global")
      fail(opcode, "state space ." + space + " of " + opcode.text);
    m.skip();
    if (m.optional("v2")) in.elements = 2;
    else if (m.optional("v4")) in.elements = 4;
    const bool vector = in.elements > 1;
    in.type = m.type();
    m.done();
    if (in.type.kind == Kind::Predicate) fail(opcode, "predicate memory access");
    Operand values[4];
    std::pair<Token, int64_t> address;
    int count = 0;
    // A load writes its registers before the address, a store after it, so the two are read in
    // opposite order.
    if (load) {
      count = readList(c, values, 4, opcode);
      comma(c, opcode);
      address = readAddress(c, opcode);
    } else {
      address = readAddress(c, opcode);
      comma(c, opcode);
      count = readList(c, values, 4, opcode);
    }
    finish(c, opcode);
    if (count != in.elements) fail(opcode, "operand count of " + opcode.text);
    in.offset = address.second;
    const uint32_t unit = in.type.bits / 8;
    // Types below 32 bits may use a wider register, so ld.global.u8 can fill a 16- or 32-bit one,
    // while 32-bit and larger types need an exact match. A load needs a register to write; a store
    // may also take an immediate.
    const auto readsWider = [&](int i) {
      if (load) requireRegister(entry, values[i], in.type, opcode, in.type.bits < 32);
      else requireOperand(entry, values[i], in.type, opcode, in.type.bits < 32);
      (load ? in.destination : in.source_)[i] = values[i];
    };
    if (space == "param" || space == "const") {
      if (!load || vector) fail(opcode, "form " + opcode.text);
      readsWider(0);
      const std::string& name = address.first.text;
      bool found = false;
      if (space == "param") {
        in.op = Op::LdParam;
        for (uint32_t i = 0; i < entry.parameters.size(); ++i)
          if (entry.parameters[i].name == name) {
            in.symbol = i;
            // The whole access must lie inside the parameter. A 4-byte load at offset 4 of an
            // 8-byte parameter ends at 8 and passes; at offset 6 it ends at 10 and fails.
            found = in.offset >= 0 && in.offset + unit <= entry.parameters[i].bytes;
          }
      } else {
        in.op = Op::LdConst;
        for (uint32_t i = 0; i < module_->constants_.size(); ++i)
          if (module_->constants_[i].name == name) {
            in.symbol = i;
            // Constants also need an offset that is a multiple of the access size, which the
            // parameter case does not ask for.
            found = in.offset >= 0 && in.offset + unit <= module_->constants_[i].bytes && in.offset % unit == 0;
          }
      }
      if (!found) fail(address.first, space + " address [" + name + "+" + std::to_string(in.offset) + "]");
      return;
    }
    in.op = load ? Op::LdGlobal : Op::StGlobal;
    // The address in a register is known only when the kernel runs, so no bounds can be checked
    // here, only that the base is a declared 64-bit register.
    if (address.first.text[0] != '%') fail(address.first, "global address " + address.first.text);
    in.address.kind = Operand::Kind::Register;
    in.address.index = registerIndex(address.first);
    if (entry.registerBits[in.address.index] != 64) fail(address.first, "address register " + address.first.text);
    for (int i = 0; i < count; ++i) readsWider(i);
  }

  // tex.2d.v4.u32.f32 {d0, d1, d2, d3}, [texture, {x, y}];
  void decodeTexture(const Entry& entry, Instruction& in, ModifierList& m, Cursor& c, const Token& opcode) {
    m.require("2d");
    m.require("v4");
    in.type = m.type();
    in.source = m.type();
    m.done();
    if (in.type.kind != Kind::Unsigned || in.type.bits != 32 || in.source.kind != Kind::Float)
      fail(opcode, "form " + opcode.text);
    in.op = Op::Tex2d;
    in.elements = 4;
    if (readList(c, in.destination, 4, opcode) != 4) fail(opcode, "operand count of " + opcode.text);
    // The loop covers the whole destination array, which works because the list was just required
    // to hold exactly four registers.
    for (const Operand& d : in.destination) requireRegister(entry, d, in.type, opcode);
    comma(c, opcode);
    expectIn(c, "[", opcode);
    in.source_[0] = readScalar(c, opcode);
    requireRegister(entry, in.source_[0], Type{Kind::Bits, 64}, opcode);
    comma(c, opcode);
    Operand coordinates[4];
    if (readList(c, coordinates, 2, opcode) != 2) fail(opcode, "coordinate count of " + opcode.text);
    for (int i = 0; i < 2; ++i) {
      requireRegister(entry, coordinates[i], in.source, opcode);
      // source_ holds the 64-bit texture handle at index 0, then x at 1 and y at 2.
      in.source_[1 + i] = coordinates[i];
    }
    expectIn(c, "]", opcode);
    finish(c, opcode);
  }

  void decodeMov(const Entry& entry, Instruction& in, ModifierList& m, Cursor& c, const Token& opcode) {
    in.op = Op::Mov;
    in.type = m.type();
    m.done();
    in.destination[0] = readScalar(c, opcode);
    requireRegister(entry, in.destination[0], in.type, opcode);
    comma(c, opcode);
    in.source_[0] = readScalar(c, opcode);
    // Special registers are accepted here alone and must bypass requireOperand, which rejects
    // them. They are read as u32 only; mov.b32 or mov.s32 from %tid.x fails.
    if (in.source_[0].kind == Operand::Kind::Special) {
      if (in.type.bits != 32 || in.type.kind != Kind::Unsigned) fail(opcode, "form " + opcode.text + " of a special register");
    } else {
      requireOperand(entry, in.source_[0], in.type, opcode);
    }
    finish(c, opcode);
  }

  void decodeCvta(const Entry& entry, Instruction& in, ModifierList& m, Cursor& c, const Token& opcode) {
    m.require("to");
    m.require("global");
    in.type = m.type();
    m.done();
    // Only the 64-bit unsigned form passes, in line with the 64-bit address registers that global
    // loads and stores demand.
    if (in.type.bits != 64 || in.type.kind != Kind::Unsigned) fail(opcode, "form " + opcode.text);
    in.op = Op::CvtaToGlobal;
    in.destination[0] = readScalar(c, opcode);
    requireRegister(entry, in.destination[0], in.type, opcode);
    comma(c, opcode);
    in.source_[0] = readScalar(c, opcode);
    requireRegister(entry, in.source_[0], in.type, opcode);
    finish(c, opcode);
  }

  void decodeCvt(const Entry& entry, Instruction& in, ModifierList& m, Cursor& c, const Token& opcode) {
    in.op = Op::Cvt;
    static const std::unordered_map<std::string, std::pair<Rounding, bool>> roundings = {
        {"rn", {Rounding::Nearest, false}}, {"rz", {Rounding::Zero, false}},  {"rm", {Rounding::Down, false}},
        {"rp", {Rounding::Up, false}},      {"rni", {Rounding::Nearest, true}}, {"rzi", {Rounding::Zero, true}},
        {"rmi", {Rounding::Down, true}},    {"rpi", {Rounding::Up, true}}};
    // The rounding modifier is optional and precedes both types. When the lookup misses, nothing
    // is consumed and in.rounding keeps its default.
    const auto rounding = roundings.find(m.peek());
    if (rounding != roundings.end()) {
      in.rounding = rounding->second.first;
      in.integralRounding = rounding->second.second;
      m.skip();
    }
    // The destination type comes first: cvt.rn.f32.u32 turns a u32 into an f32.
    in.type = m.type();
    in.source = m.type();
    m.done();
    const bool toFloat = in.type.kind == Kind::Float;
    const bool fromFloat = in.source.kind == Kind::Float;
    const auto isInteger = [](Type t) { return t.kind == Kind::Unsigned || t.kind == Kind::Signed; };
    if ((!toFloat && !isInteger(in.type)) || (!fromFloat && !isInteger(in.source)))
      fail(opcode, "form " + opcode.text);
    // Integer to integer takes no rounding; float to integer and float to
    // float round to an integral value; integer to float rounds to nearest.
    const bool valid = (!toFloat && !fromFloat && in.rounding == Rounding::None) ||
                       (fromFloat && in.integralRounding) ||
                       (toFloat && !fromFloat && in.rounding == Rounding::Nearest && !in.integralRounding);
    // So cvt.rzi.s32.f32 and cvt.rn.f32.s32 pass, while cvt.rz.s32.f32 fails for want of the
    // integral form and cvt.u32.u16 passes with no rounding at all.
    if (!valid) fail(opcode, "form " + opcode.text);
    in.destination[0] = readScalar(c, opcode);
    requireRegister(entry, in.destination[0], in.type, opcode, in.type.bits < 16);
    comma(c, opcode);
    in.source_[0] = readScalar(c, opcode);
    requireRegister(entry, in.source_[0], in.source, opcode, in.source.bits < 16);
    finish(c, opcode);
  }

  void decodeSetp(const Entry& entry, Instruction& in, ModifierList& m, Cursor& c, const Token& opcode) {
    static const std::unordered_map<std::string, Compare> compares = {
        {"eq", Compare::Eq},   {"ne", Compare::Ne},   {"lt", Compare::Lt},   {"le", Compare::Le},
        {"gt", Compare::Gt},   {"ge", Compare::Ge},   {"lo", Compare::Lt},   {"ls", Compare::Le},
        {"hi", Compare::Gt},   {"hs", Compare::Ge},   {"equ", Compare::Equ}, {"neu", Compare::Neu},
        {"ltu", Compare::Ltu}, {"leu", Compare::Leu}, {"gtu", Compare::Gtu}, {"geu", Compare::Geu},
        {"num", Compare::Num}, {"nan", Compare::Nan}};
    const auto compare = compares.find(m.peek());
    if (compare == compares.end()) fail(opcode, "comparison of " + opcode.text);
    m.skip();
    in.compare = compare->second;
    in.op = Op::Setp;
    in.type = m.type();
    m.done();
    // lo, ls, hi and hs share their Compare values with lt, le, gt and ge, so only the written
    // name can tell whether an unsigned spelling was used. Signedness afterwards rests on in.type.
    const std::string& name = compare->first;
    const bool unsignedName = name == "lo" || name == "ls" || name == "hi" || name == "hs";
    const Kind kind = in.type.kind;
    // Floats take every comparison but the unsigned spellings, bits types take only equality, and
    // integers take the values before Equ. The last test depends on the order of the Compare
    // enumerators, so a new one must be placed with care. setp.lo.u32 passes; setp.lo.s32 fails.
    const bool valid = kind == Kind::Float ? !unsignedName
                       : kind == Kind::Bits ? in.compare == Compare::Eq || in.compare == Compare::Ne
                       : kind != Kind::Predicate && in.compare < Compare::Equ && (!unsignedName || kind == Kind::Unsigned);
    if (!valid) fail(opcode, "form " + opcode.text);
    in.destination[0] = readScalar(c, opcode);
    requireRegister(entry, in.destination[0], Type{Kind::Predicate, 1}, opcode);
    for (int i = 0; i < 2; ++i) {
      comma(c, opcode);
      in.source_[i] = readScalar(c, opcode);
      requireOperand(entry, in.source_[i], in.type, opcode);
    }
    finish(c, opcode);
  }

  void decodeSelp(const Entry& entry, Instruction& in, ModifierList& m, Cursor& c, const Token& opcode) {
    in.op = Op::Selp;
    in.type = m.type();
    m.done();
    if (in.type.kind == Kind::Predicate || in.type.bits < 16) fail(opcode, "form " + opcode.text);
    in.destination[0] = readScalar(c, opcode);
    requireRegister(entry, in.destination[0], in.type, opcode);
    for (int i = 0; i < 3; ++i) {
      comma(c, opcode);
      in.source_[i] = readScalar(c, opcode);
      // The first two sources have the instruction's type; the third is the predicate that selects
      // between them.
      requireOperand(entry, in.source_[i], i == 2 ? Type{Kind::Predicate, 1} : in.type, opcode);
      if (i == 2 && in.source_[i].kind != Operand::Kind::Register) fail(opcode, "selector of " + opcode.text);
    }
    finish(c, opcode);
  }

  // Integer, bitwise, predicate and single-precision arithmetic.
  void decodeArithmetic(const Entry& entry, Instruction& in, const std::string& mnemonic, ModifierList& m, Cursor& c,
                        const Token& opcode) {
    struct Form {
      Op integer;
      Op floating;
      int sources;
    };
    // Op::Ret can mark a missing form because decode() handles ret itself, so it cannot be a real
    // result of this table.
    constexpr Op none = Op::Ret;
    static const std::unordered_map<std::string, Form> forms = {
        {"add", {Op::Add, Op::FAdd, 2}}, {"sub", {Op::Sub, Op::FSub, 2}}, {"mul", {Op::MulLo, Op::FMul, 2}},
        {"mad", {Op::MadLo, none, 3}},   {"fma", {none, Op::FFma, 3}},    {"div", {none, Op::FDiv, 2}},
        {"min", {Op::Min, Op::FMin, 2}}, {"max", {Op::Max, Op::FMax, 2}}, {"neg", {Op::Neg, none, 1}},
        {"shl", {Op::Shl, none, 2}},     {"shr", {Op::Shr, none, 2}},     {"and", {Op::And, none, 2}},
        {"or", {Op::Or, none, 2}},       {"xor", {Op::Xor, none, 2}},     {"not", {Op::Not, none, 1}}};
    const auto form = forms.find(mnemonic);
    if (form == forms.end()) fail(opcode, "instruction " + opcode.text);
    // The .rn modifier is written before the type, so it is taken first and judged later, once the
    // type shows whether it belongs.
    const bool rounded = m.optional("rn");
    bool wide = false;
    bool low = false;
    if (mnemonic == "mul" || mnemonic == "mad") {
      low = m.optional("lo");
      wide = !low && m.optional("wide");
    }
    in.type = m.type();
    m.done();
    const Kind kind = in.type.kind;
    const bool isFloat = kind == Kind::Float;
    in.op = isFloat ? form->second.floating : form->second.integer;
    const bool bitwise = in.op == Op::And || in.op == Op::Or || in.op == Op::Xor || in.op == Op::Not;
    const bool integerKind = kind == Kind::Unsigned || kind == Kind::Signed;
    bool valid = in.op != none && in.type.bits >= 16;
    if (isFloat) {
      // Without .rn, ptxas may fuse or approximate; the kernels never ask for that.
      valid = valid && rounded == (in.op != Op::FMin && in.op != Op::FMax);
    } else if (bitwise) {
      // This replaces the earlier result instead of adding to it, because the 16-bit minimum would
      // reject and.pred and the other predicate forms.
      valid = !rounded && (kind == Kind::Bits || kind == Kind::Predicate);
    } else {
      valid = valid && !rounded &&
              (in.op == Op::Shl ? kind == Kind::Bits
               : in.op == Op::Shr ? kind != Kind::Predicate
               : in.op == Op::Neg ? kind == Kind::Signed
                                  : integerKind);
      // An integer product must say which half it keeps: .lo for mul and mad, or .wide for a
      // 32-bit mul. mad.wide fails here, and mul.hi already failed when the type was read.
      if (in.op == Op::MulLo || in.op == Op::MadLo) valid = valid && (low || (wide && mnemonic == "mul" && in.type.bits == 32));
    }
    if (!valid) fail(opcode, "form " + opcode.text + (isFloat && !rounded ? " (no .rn)" : ""));
    const bool shift = in.op == Op::Shl || in.op == Op::Shr;
    Type destinationType = in.type;
    if (wide) {
      in.op = Op::MulWide;
      in.source = in.type;
      // In mul.wide.s32 %rd1, %r1, 4 the sources are checked as 32-bit and the destination as
      // 64-bit. in.type stays the source type, so readers of the instruction must take the result
      // width from the operation.
      destinationType = Type{in.type.kind, 64};
    }
    in.destination[0] = readScalar(c, opcode);
    requireRegister(entry, in.destination[0], destinationType, opcode);
    for (int i = 0; i < form->second.sources; ++i) {
      comma(c, opcode);
      in.source_[i] = readScalar(c, opcode);
      // The shift amount is a 32-bit value whatever the type: shl.b64 takes a 64-bit value and a
      // 32-bit count.
      const Type operandType = shift && i == 1 ? Type{Kind::Unsigned, 32} : in.type;
      requireOperand(entry, in.source_[i], operandType, opcode);
    }
    finish(c, opcode);
  }

  // The vector does not change after construction, so the references handed out by peek() and
  // next() stay valid while parsing moves on.
  std::vector<Token> tokens_;
  size_t position_ = 0;
  Module* module_;
  // Maps a register name to its index in the current entry's registerBits and registerNames.
  std::unordered_map<std::string, uint32_t> registers_;
  std::unordered_map<std::string, uint32_t> labels_;
};

// name_ is set before the parser runs because error messages read it through the module pointer. A
// parse error leaves the constructor as an exception, so no partly read module comes into being.
Module::Module(const std::string& text, const std::string& name) : name_(name) {
  Parser parser(text, this);
  parser.parseModule();
}

// The name must match the form kernelNameOf produces, such as K<uchar2, RGBA32, uint2>, spaces
// included. The result points into entries_, and is null when no entry has the name.
const Entry* Module::kernel(const std::string& kernelName) const {
  for (const Entry& entry : entries_)
    if (entry.kernel == kernelName) return &entry;
  return nullptr;
}

}  // namespace ptx
