// The exact helper calls the VM layer implements: each construct must go through its helper.
#include <gtest/gtest.h>

#include <string>

#include "vuvu/compiler/compile.h"
#include "vuvu/compiler/emitter.h"

namespace vorn::vuvu {
namespace {

// The emitted body with the prologue and closing "end" removed, spaces dropped.
std::string body(const std::string& src) {
  TranslateResult r = translate(src);
  EXPECT_TRUE(r.ok) << r.error;
  const std::string prologue(kPrologue);
  std::string text = r.lua.substr(prologue.size(), r.lua.size() - prologue.size() - 4);
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

struct EmitCase {
  const char* name;
  const char* src;
  const char* lua;  // without spaces
};

class Emission : public ::testing::TestWithParam<EmitCase> {};

// LOOP in an expected text stands for the budget test that ends every loop body.
TEST_P(Emission, UsesTheHelper) {
  std::string want = GetParam().lua;
  std::string check;
  for (char c : kLoopCheck)
    if (c != ' ') check += c;
  for (size_t at; (at = want.find("LOOP")) != std::string::npos;) want.replace(at, 4, check);
  EXPECT_EQ(body(GetParam().src), want);
}

const EmitCase kCases[] = {
    {"MethodCall", "o:m(1, 2)", "__vuvu_nc(o,\"m\",1,2)"},
    {"MethodCallNoArgs", "o.p:m()", "__vuvu_nc(o.p,\"m\")"},
    {"MethodCallStringAndTableArgs", "o:m'x' o:n{1}", "__vuvu_nc(o,\"m\",'x')__vuvu_nc(o,\"n\",{1})"},
    {"MethodChain", "a:b(1):c(2)", "__vuvu_nc(__vuvu_nc(a,\"b\",1),\"c\",2)"},
    {"FloorDivision", "x = a // b // c", "x=__vuvu_idiv(__vuvu_idiv(a,b),c)"},
    {"FloorDivisionPrecedence", "x = a + b // c * d", "x=a+__vuvu_idiv(b,c)*d"},
    {"Length", "x = #t + #'s'", "x=__vuvu_len(t)+__vuvu_len('s')"},
    {"GeneralizedFor", "for k, v in t do end", "fork,vin__vuvu_iter(t)doLOOPend"},
    {"PairsGoesThroughIter", "for k, v in pairs(t) do end", "fork,vin__vuvu_iter(pairs(t))doLOOPend"},
    {"WhileTestsTheBudget", "while true do x() end", "whiletruedox()LOOPend"},
    {"RepeatTestsTheBudget", "repeat x() until y", "repeatx()LOOPuntily"},
    {"NumericForTestsTheBudget", "for i = 1, 2 do end", "fori=1,2doLOOPend"},
    {"ContinueTestsTheBudget", "while a do if b then continue end c() end",
     "whileadoifbthendoLOOPgoto__vuvu_c1endendc()LOOP::__vuvu_c1::end"},
    {"LoopEndingInBreakHasNoTest", "while a do break end", "whileadobreakend"},
    {"ExplicitIteratorTripleUntouched", "for k, v in next, t do end", "fork,vinnext,tdoLOOPend"},
    {"ConcatIsOneChain", "x = a .. 'lit' .. 1 .. b", "x=__vuvu_cs(a)..'lit'..__vuvu_cs(1)..__vuvu_cs(b)"},
    {"ConcatParenthesizedOperand", "x = (a .. b) .. c", "x=__vuvu_cs((__vuvu_cs(a)..__vuvu_cs(b)))..__vuvu_cs(c)"},
    {"Interpolation", "x = `a{y}b`", "x=(\"a\"..__vuvu_ts(y)..\"b\")"},
    {"InterpolationOnlyExpression", "x = `{y}`", "x=(__vuvu_ts(y))"},
    {"InterpolationWithoutHoles", "x = `plain \\` \"q\"`", "x=\"plain`\\\"q\\\"\""},
    {"CompoundFloorAndConcat", "x //= 2 s ..= 'z'", "x=__vuvu_idiv(x,2)s=__vuvu_cs(s)..'z'"},
    {"CompoundIndexedTarget", "t[k()] += 1",
     "dolocal__vuvu_t,__vuvu_k=t,k();__vuvu_t[__vuvu_k]=__vuvu_t[__vuvu_k]+(1)end"},
    {"CompoundFieldTarget", "a.b.c -= 1", "dolocal__vuvu_t=a.b;__vuvu_t.c=__vuvu_t.c-(1)end"},
    {"ReservedNamesRenamed", "local __vuvu_nc = __vuvu_len", "local__vuvu_u__vuvu_nc=__vuvu_u__vuvu_len"},
    {"FieldNamesKept", "x = t.__vuvu_nc", "x=t.__vuvu_nc"},
    {"NumbersNormalized", "x = 0b1011 + 1_000 + 0x_ff", "x=0xb+1000+0xff"},
    {"TypesErased", "local x: number = y :: any", "localx=y"},
};

INSTANTIATE_TEST_SUITE_P(Translator, Emission, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EmitCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vorn::vuvu
