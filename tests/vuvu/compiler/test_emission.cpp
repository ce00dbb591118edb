// The exact helper calls the VM layer implements: each construct must go through its helper.
#include <gtest/gtest.h>

#include <string>

#include "vuvu/compiler/compile.h"
#include "vuvu/compiler/emitter.h"

namespace vorn::vuvu {
namespace {

// The emitted body with the prologue and closing "end" (and the names of imports after it)
// removed, spaces dropped.
std::string body(const std::string& src) {
  TranslateResult r = translate(src);
  EXPECT_TRUE(r.ok) << r.error;
  const std::string prologue(kPrologue);
  std::string text = r.lua.substr(prologue.size(), r.lua.rfind("\nend") - prologue.size());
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

// LOOP in an expected text stands for the budget test that ends every loop body of the main
// chunk; in a function, FLOOP for the copy through the locals that LOCALS declares; SELF for the
// entry test of a function that returns a call of itself, CALL for that of one that calls,
// RECURSE for that of one that calls itself.
TEST_P(Emission, UsesTheHelper) {
  std::string want = GetParam().lua;
  for (auto [mark, text] : {std::pair{std::string_view("FLOOP"), kLoopCheck},
                            std::pair{std::string_view("LOOP"), kLoopCheckUpvalues},
                            std::pair{std::string_view("LOCALS"), kLoopLocals},
                            std::pair{std::string_view("SELF"), kSelfLoopCheck},
                            std::pair{std::string_view("RECURSE"), kRecursionCheck},
                            std::pair{std::string_view("CALL"), kCallCheck}}) {
    std::string bare;
    for (char c : text)
      if (c != ' ') bare += c;
    for (size_t at; (at = want.find(mark)) != std::string::npos;) want.replace(at, mark.size(), bare);
  }
  EXPECT_EQ(body(GetParam().src), want);
}

const EmitCase kCases[] = {
    {"MethodCall", "o:m(1, 2)", "__vuvu_nc2(o,\"m\",1,2)"},
    {"MethodCallNoArgs", "o.p:m()", "__vuvu_nc0(o.p,\"m\")"},
    {"MethodCallStringAndTableArgs", "o:m'x' o:n{1}", "__vuvu_nc1(o,\"m\",'x')__vuvu_nc1(o,\"n\",{1})"},
    {"MethodChain", "a:b(1):c(2)", "__vuvu_nc1(__vuvu_nc1(a,\"b\",1),\"c\",2)"},
    {"MethodCallThreeArgs", "o:m(a, b, c)", "__vuvu_nc3(o,\"m\",a,b,c)"},
    {"MethodCallFourArgsTakesTheVarargHelper", "o:m(1, 2, 3, 4)", "__vuvu_nc(o,\"m\",1,2,3,4)"},
    {"MethodCallEndingInACallTakesTheVarargHelper", "o:m(1, f())", "__vuvu_nc(o,\"m\",1,f())"},
    {"MethodCallEndingInAMethodCall", "o:m(p:q())", "__vuvu_nc(o,\"m\",__vuvu_nc0(p,\"q\"))"},
    {"MethodCallPassingVarargs", "o:m(...)", "__vuvu_nc(o,\"m\",...)"},
    {"MethodCallParenthesizedCallIsOneValue", "o:m((f()))", "__vuvu_nc1(o,\"m\",(f()))"},
    // A local object is read twice: the method is found first, then called from this frame.
    {"LocalObjectCallsTheMethodFound", "local o local p o:m(1, 2) p.q:r()",
     "localolocalp__vuvu_mf(o,\"m\")(o,1,2)__vuvu_nc0(p.q,\"r\")"},
    {"LocalObjectChains", "local o o:m'x':n{1}:k(...)",
     "localo__vuvu_nc(__vuvu_nc1(__vuvu_mf(o,\"m\")(o,'x'),\"n\",{1}),\"k\",...)"},
    {"UpvalueObject", "local o function f() return o:m() end",
     "localofunctionf()if__vuvu_fthen__vuvu_f()enddolocal__vuvu_method_m=__vuvu_mf(o,\"m\")if__vuvu_ret["
     "__vuvu_method_m]thenreturn__vuvu_sel(1,__vuvu_method_m(o))endLOOPreturn__vuvu_method_m(o)endend"},
    // A returned call is a tail call unless the callee is native (asked of __vuvu_ret at run time),
    // and then meets the loop test (a chain of tail calls is a loop); one whose callee does more
    // than read names, or over several lines, keeps its frame.
    // A field's or a method's callee is read once, into a local named after it (a method's
    // object too, unless it is a local).
    {"ReturnedCall", "return f.g(x, ...)",
     "dolocal__vuvu_field_g=f.gif__vuvu_ret[__vuvu_field_g]thenreturn__vuvu_sel(1,__vuvu_field_g(x,...))endLOOP"
     "return__vuvu_field_g(x,...)end"},
    {"ReturnedMethodCall", "return a.b:m(1)",
     "dolocal__vuvu_o=a.blocal__vuvu_method_m=__vuvu_mf(__vuvu_o,\"m\")if__vuvu_ret[__vuvu_method_m]thenreturn"
     "__vuvu_sel(1,__vuvu_method_m(__vuvu_o,1))endLOOPreturn__vuvu_method_m(__vuvu_o,1)end"},
    {"ReturnedCallInAFunctionWithALoop", "local function f(t) for i = 1, #t do end return t.g() end",
     "localfunctionf(t)CALLLOCALSlocal__vuvu_len=__vuvu_len;fori=1,__vuvu_len(t)doFLOOPend"
     "dolocal__vuvu_field_g=t.gif__vuvu_ret[__vuvu_field_g]thenreturn__vuvu_sel(1,__vuvu_field_g())endFLOOP"
     "return__vuvu_field_g()endend"},
    // A global's callee is held as well, in a local of its name.
    {"ReturnedCallOfAGlobal", "return g(x)",
     "dolocal__vuvu_global_g=gif__vuvu_ret[__vuvu_global_g]thenreturn__vuvu_sel(1,__vuvu_global_g(x))endLOOP"
     "return__vuvu_global_g(x)end"},
    // The layer's setmetatable, which constructors return a call of, is compared first.
    {"ReturnedSetmetatable", "return setmetatable(t, m)",
     "dolocal__vuvu_global_setmetatable=(__vuvu_lib.setmetatableorsetmetatable)if__vuvu_global_setmetatable=="
     "__vuvu_ret[1]or__vuvu_ret[__vuvu_global_setmetatable]thenreturn__vuvu_sel(1,__vuvu_global_setmetatable(t,m))"
     "endLOOPreturn__vuvu_global_setmetatable(t,m)end"},
    {"ReturnedCallOfACallHoldsItsCallee", "return f()(x)",
     "dolocal__vuvu_c=f()if__vuvu_ret[__vuvu_c]thenreturn__vuvu_sel(1,__vuvu_c(x))endLOOPreturn__vuvu_c(x)end"},
    {"ReturnedCallOverLinesKeepsItsFrame", "return f(\nx)", "return__vuvu_sel(1,f(\nx))"},
    {"ReturnedCallHoldingAFunctionKeepsItsFrame", "return f(function() end)",
     "return__vuvu_sel(1,f(function()end))"},
    // A local bound to a function and never assigned holds a script function: no question asked.
    {"ReturnedCallOfALocalFunction", "local function f() end local g = function() end return f(g(1))",
     "localfunctionf()endlocalg=function()endreturnf(g(1))"},
    {"ReturnedCallOfAnAssignedLocalAsks", "local function f() end f = g return f(1)",
     "localfunctionf()endf=gif__vuvu_ret[f]thenreturn__vuvu_sel(1,f(1))endLOOPreturnf(1)"},
    // Tables are written as they are read and placed in both calls: the question's copy goes too.
    {"ReturnedCallOfALocalFunctionWithTables", "local function f() end return f({1}, {g = 2})",
     "localfunctionf()endreturnf({1},{g=2})"},
    // A long chain keeps its callee's field, read once under its name.
    {"ReturnedCallAtTheEndOfALongChain", "return a.b[\"c\"]['d']()",
     "dolocal__vuvu_field_d=a.b[\"c\"]['d']if__vuvu_ret[__vuvu_field_d]thenreturn__vuvu_sel(1,__vuvu_field_d())"
     "endLOOPreturn__vuvu_field_d()end"},
    // Its calls of itself are plain tail calls, a loop to the JIT: the test at its entry is one
    // that stays in such a loop.
    // An if whose conditions call nothing takes the test into its branches that may call,
    // and the way past it tests before the next statement that may.
    {"SelfCallIsATailCallTestedInItsBranch", "local function f(n, m) if n then return f(m) end end",
     "localfunctionf(n,m)ifnthenSELFreturnf(m)endend"},
    {"AckermannTestsInEachBranch",
     "local function ack(m, n) if m == 0 then return n + 1 end if n == 0 then return ack(m - 1, 1) end "
     "return ack(m - 1, ack(m, n - 1)) end",
     "localfunctionack(m,n)ifm==0thenSELFreturnn+1endifn==0thenSELFreturnack(m-1,1)endSELFreturnack(m-1,ack(m,n-1))"
     "end"},
    {"BranchesThatCallNothingHaveNoTest",
     "local function f(n) if n < 0 then return 0 elseif n == 0 then g() else return 1 end h() end",
     "localfunctionf(n)ifn<0thenreturn0elseifn==0thenCALLg()elsereturn1endCALLh()end"},
    {"ConditionThatMayCallTestsBefore", "local function f(n) if n.x then g() end end",
     "localfunctionf(n)CALLifn.xtheng()endend"},
    // A statement starting with '(' does not continue the test's last assignment as a call.
    {"SelfTestBeforeAParenthesis", "local function f(n) (g)(n) return f(n) end",
     "localfunctionf(n)SELF(g)(n)returnf(n)end"},
    {"SelfCallOfAnAssignedLocalAsks", "local function f(n) return f(n) end f = nil",
     "localfunctionf(n)SELFif__vuvu_ret[f]thenreturn__vuvu_sel(1,f(n))endLOOPreturnf(n)endf=nil"},
    // A function's test goes just before its first statement that may run other code; the
    // statements ahead of it call nothing (a comparison with a literal runs no metamethod).
    {"CallTestAfterTheBaseCase", "local function fib(n) if n < 2 then return 1 end return fib(n-2) + fib(n-1) end",
     "localfunctionfib(n)ifn<2thenreturn1endRECURSEreturnfib(n-2)+fib(n-1)end"},
    {"CallTestAfterLiteralsOnEitherSide",
     "local function f(a) if nil == a or 'x' <= a or a > 1 or true ~= a then return end a() end",
     "localfunctionf(a)ifnil==aor'x'<=aora>1ortrue~=athenreturnendCALLa()end"},
    {"CallTestAtEntryBeforeAComparisonOfValues", "local function f(t, u) if t < u then return 1 end return 2 end",
     "localfunctionf(t,u)CALLift<uthenreturn1endreturn2end"},
    {"CallTestAtEntryBeforeAField", "local function f(x) if x.y then return 1 end return 2 end",
     "localfunctionf(x)CALLifx.ythenreturn1endreturn2end"},
    {"CallTestAtEntryBeforeACall", "local function f(x) if g() then return 1 end return x end",
     "localfunctionf(x)CALLifg()thenreturn1endreturnxend"},
    {"CallTestBeforeTheStatementHoldingTheCall",
     "local function f(n) local a = n == 0 do if a then a = n.x end end return a end",
     "localfunctionf(n)locala=n==0CALLdoifathena=n.xendendreturnaend"},
    {"CallTestAfterALoopThatTestsItself",
     "local function f(n) while n ~= 0 do if n == 1 then continue end n = not n end return n.x end",
     "localfunctionf(n)LOCALSwhilen~=0doifn==1thendoFLOOPgoto__vuvu_c1endendn=notnFLOOP::__vuvu_c1::endCALL"
     "returnn.xend"},
    {"CallTestAfterALocalFunction", "local function f(n) local function g() return n.x end local v = g() return v end",
     "localfunctionf(n)localfunctiong()CALLreturnn.xendCALLlocalv=g()returnvend"},
    {"CallTestBeforeAParenthesizedStatement", "local function f(n) local a = n == 0 (g)(a) end",
     "localfunctionf(n)locala=n==0;CALL(g)(a)end"},
    {"FloorDivision", "x = a // b // c", "x=__vuvu_idiv(__vuvu_idiv(a,b),c)"},
    {"FloorDivisionPrecedence", "x = a + b // c * d", "x=a+__vuvu_idiv(b,c)*d"},
    {"Length", "x = #t + #'s'", "x=__vuvu_len(t)+__vuvu_len('s')"},
    // A loop of one expression calls the helper through a local named next, so that LuaJIT
    // steps through a table in place; where its text reads a variable of that name, directly.
    {"GeneralizedFor", "for k, v in t do end", "dolocalnext=__vuvu_iter;fork,vinnext(t)doLOOPendend"},
    {"PairsGoesThroughIter", "for k, v in pairs(t) do end",
     "dolocalnext=__vuvu_iter;fork,vinnext((__vuvu_lib.pairsorpairs)(t))doLOOPendend"},
    {"NestedLoopsEachGetTheAlias", "for k in pairs(a) do for j in pairs(b) do end end",
     "dolocalnext=__vuvu_iter;forkinnext((__vuvu_lib.pairsorpairs)(a))dodolocalnext=__vuvu_iter;forjinnext(("
     "__vuvu_lib.pairsorpairs)(b))doLOOPendendLOOPendend"},
    {"LoopWhoseBodyReadsNextCallsTheHelperDirectly", "for k in pairs(a) do if next(k) then end end",
     "forkin__vuvu_iter((__vuvu_lib.pairsorpairs)(a))doifnext(k)thenendLOOPend"},
    {"LoopWhoseIteratorReadsNextCallsTheHelperDirectly", "local next = f for k in next(a) do end",
     "localnext=fforkin__vuvu_iter(next(a))doLOOPend"},
    {"FieldNamedNextKeepsTheAlias", "for k in pairs(a) do k.next = k end",
     "dolocalnext=__vuvu_iter;forkinnext((__vuvu_lib.pairsorpairs)(a))dok.next=kLOOPendend"},
    // Globals of the runtime read through its imports; stores into them left alone, and a
    // statement that starts with one kept apart from the value before it.
    {"ImportedReads", "local a = math.floor(type(x)) math.pi = a",
     "locala=(__vuvu_lib.mathormath).floor((__vuvu_lib.typeortype)(x))math.pi=a"},
    {"ImportedReadStartsAStatement", "local a = b\nprint(a)\nlocal c = a\nstring.len(c)",
     "locala=b;\n(__vuvu_lib.printorprint)(a)\nlocalc=a;\n(__vuvu_lib.stringorstring).len(c)"},
    {"ShadowedNamesAreNotImported", "local math, print = m, p print(math.pi)", "localmath,print=m,pprint(math.pi)"},
    {"WhileTestsTheBudget", "while true do x() end", "whiletruedox()LOOPend"},
    {"RepeatTestsTheBudget", "repeat x() until y", "repeatx()LOOPuntily"},
    // Every pass of every numeric for ends with the test, whatever its bounds and step: a step
    // of -0 runs for ever, and so does a count past 2^53, where adding 1 changes nothing.
    // A numeric for of at most 16 passes and no loop inside tests none of them: known from
    // literal bounds, or as it starts from bounds in locals.
    {"NumericForOfFewLiteralPassesTestsNone", "for i = 1, 16 do f() end", "fori=1,16dof()end"},
    {"NumericForOfSeventeenPassesTestsInEachPass", "for i = 16, 0, -1 do end", "fori=16,0,-1doLOOPend"},
    {"NumericForOfFewPassesWithALoopInsideTestsInEachPass", "for i = 1, 2 do while a do end end",
     "fori=1,2dowhileadoLOOPendLOOPend"},
    {"NumericForOfLocalBoundsAsksAsItStarts", "local n, s = 8, -1 for i = n, 1, s do end",
     "localn,s=8,-1dolocal__vuvu_many=__vuvu_h.manypasses(n,1,s);fori=n,1,sdoif__vuvu_manythenLOOPendendend"},
    {"ContinueInAShortLoopTestsAsItsPassesDo", "local n = 4 for i = 1, n do if a then continue end end",
     "localn=4dolocal__vuvu_many=__vuvu_h.manypasses(1,n);fori=1,ndoifathendoif__vuvu_manythenLOOPendgoto"
     "__vuvu_c1endendif__vuvu_manythenLOOPend::__vuvu_c1::endend"},
    // A 'continue' is written before the loop's end shows whether the loop is short: its test
    // goes once it does, the function then declaring no loop locals, and stays when a loop
    // follows it in the body.
    {"ContinueInAShortLoopOfLiteralBoundsTestsNone",
     "local function f() for i = 1, 4 do if a then continue end g() end end",
     "localfunctionf()CALLfori=1,4doifathendogoto__vuvu_c1endendg()::__vuvu_c1::endend"},
    {"ContinueBeforeALoopInsideTestsInEachPass", "for i = 1, 4 do if a then continue end while b do end end",
     "fori=1,4doifathendoLOOPgoto__vuvu_c1endendwhilebdoLOOPendLOOP::__vuvu_c1::end"},
    {"NumericForOfANegativeZeroStepTestsInEachPass", "for i = 10, 1, -0 do end", "fori=10,1,-0doLOOPend"},
    {"NumericForPast2To53TestsInEachPass", "for i = 2^53, 2^53 + 2 do end", "fori=2^53,2^53+2doLOOPend"},
    {"NumericForOfBoundsKnownLaterTestsInEachPass", "for i = n, 1, -1 do end", "fori=n,1,-1doLOOPend"},
    {"ContinueTestsTheBudget", "while a do if b then continue end c() end",
     "whileadoifbthendoLOOPgoto__vuvu_c1endendc()LOOP::__vuvu_c1::end"},
    {"LoopEndingInBreakHasNoTest", "while a do break end", "whileadobreakend"},
    // A body that declares locals ends its scope before the test; a 'continue' jumps out of it
    // to the label. Repeat's condition reads the body's locals, and a loop that tests nothing in
    // its passes has nothing to put them behind.
    {"LoopBodyWithLocalsEndsTheirScopeBeforeTheTest", "while a do local b = a.n a = b end",
     "whileadodolocalb=a.na=bendLOOPend"},
    {"NumericForBodyWithLocalsEndsTheirScopeBeforeTheTest",
     "local function f(t) for i = 1, #t do if t[i] then continue end local v = i t[i] = v end end",
     "localfunctionf(t)LOCALSlocal__vuvu_len=__vuvu_len;CALLfori=1,__vuvu_len(t)dodoift[i]thendoFLOOPgoto__vuvu_c1endend"
     "localv=it[i]=vendFLOOP::__vuvu_c1::endend"},
    {"GeneralizedForBodyWithALocalFunctionEndsItsScope", "for k in next, t do local function g() end g() end",
     "forkinnext,tdodolocalfunctiong()endg()endLOOPend"},
    {"RepeatBodyKeepsItsLocalsForItsCondition", "repeat local b = x() until b", "repeatlocalb=x()LOOPuntilb"},
    {"FunctionLoopsTestThroughLocals",
     "local b local g = function() if b then while b do end end repeat continue until b end local h = function() end",
     "localblocalg=function()LOCALSifbthenwhilebdoFLOOPendendrepeatdoFLOOPgoto__vuvu_c1endFLOOP::__vuvu_c1::"
     "untilbendlocalh=function()end"},
    // A function whose loops call methods of locals keeps the method finder in a local too;
    // one without method calls, or without loops, does not.
    {"FunctionLoopsFindMethodsThroughALocal", "local function f(o) while o do o:m() end end",
     "localfunctionf(o)LOCALSlocal__vuvu_mf=__vuvu_mf;CALLwhileodo__vuvu_mf(o,\"m\")(o)FLOOPendend"},
    // Nested loops in a function: each pass of each tests through the locals.
    {"NestedLoopsInAFunctionTestInEachPass",
     "local function f(t) local i = 1 while t[i] do for j = 1, i do end i = i + 1 end end",
     "localfunctionf(t)LOCALSlocali=1CALLwhilet[i]dodolocal__vuvu_many=__vuvu_h.manypasses(1,i);forj=1,idoif"
     "__vuvu_manythenFLOOPendendendi=i+1FLOOPendend"},
    // A loop whose body always leaves at its end reads no test, and the locals are blanked.
    {"LoopThatAlwaysLeavesDeclaresNoLocals", "local function f(t) while t do t.x = 1 break end end",
     "localfunctionf(t)CALLwhiletdot.x=1breakendend"},
    // The same for the length helper, where the function's own text takes a length.
    {"FunctionLoopsTakeLengthsThroughALocal", "local function f(t) while t do t = t[#t] end end",
     "localfunctionf(t)LOCALSlocal__vuvu_len=__vuvu_len;CALLwhiletdot=t[__vuvu_len(t)]FLOOPendend"},
    {"LengthOutsideALoopFunctionReadsTheUpvalue",
     "local function f(t) while t do t = t.n end return function() return #t end end",
     "localfunctionf(t)LOCALSCALLwhiletdot=t.nFLOOPendreturnfunction()CALLreturn(__vuvu_len(t))endend"},
    {"FunctionWithoutLoopsFindsMethodsThroughTheUpvalue", "local function f(o) o:m() end",
     "localfunctionf(o)if__vuvu_fthen__vuvu_f()end__vuvu_mf(o,\"m\")(o)end"},
    // Fibonacci above calls itself by its own name, as a global function may; a call from a
    // function inside it, of a local that hides the name, or a method's call of its field, is
    // no such recursion.
    {"GlobalFunctionCallingItsNameReadsAConstantHelperFirst",
     "function fib(n) if n < 2 then return 1 end return fib(n-2) + fib(n-1) end",
     "functionfib(n)ifn<2thenreturn1endRECURSEreturnfib(n-2)+fib(n-1)end"},
    // One that returns a call of another local function that returns none gets the plain
    // test at the chunk's end, written over the loop's: the recursion's, pinned too.
    {"RecursionReturningACallPinsTheTestWrittenAtTheEnd",
     "local function g() end local function f(n) if n > 0 then f(n - 1) end return g() end",
     "localfunctiong()endlocalfunctionf(n)RECURSEifn>0thenf(n-1)endreturng()end"},
    {"LocalShadowingTheGlobalNameTestsPlainly", "function f(n) local f = n f(n) end",
     "functionf(n)localf=nCALLf(n)end"},
    {"CallOfItselfFromAnInnerFunctionTestsPlainly", "local function f(n) local function g() f(n) end g() end",
     "localfunctionf(n)localfunctiong()CALLf(n)endCALLg()end"},
    {"MethodCallingItsNameTestsPlainly", "local o = {} function o.m(n) o.m(n) end",
     "localo={}functiono.m(n)CALLo.m(n)end"},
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
    // Operators over names and literals, and chains, are written as their tokens: the imports,
    // the type assertions and the field names stay as anywhere else.
    {"OperatorsKeepImportsAndDropAssertions", "x = a + print + (b :: any) * 2", "x=a+(__vuvu_lib.printorprint)+(b)*2"},
    {"LongChainKeepsFieldNames", "x = a.__vuvu_x.b.c.d:m(1)", "x=__vuvu_nc1(a.__vuvu_x.b.c.d,\"m\",1)"},
    {"NumbersNormalized", "x = 0b1011 + 1_000 + 0x_ff", "x=0xb+1000+0xff"},
    {"TypesErased", "local x: number = y :: any", "localx=y"},
};

INSTANTIATE_TEST_SUITE_P(Translator, Emission, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EmitCase>& i) { return std::string(i.param.name); });

// The local a short loop holds its answer in lives as long as the loop: a function of many
// such loops gives each the short form, however many came before it.
TEST(Translator, ShortLoopsOfLocalBoundsEachKeepTheirForm) {
  std::string src = "local function f(n)\n";
  for (int i = 0; i < 250; ++i) src += "  for i = 1, n do g() end\n";
  src += "end";
  const TranslateResult r = translate(src);
  ASSERT_TRUE(r.ok) << r.error;
  size_t forms = 0;
  for (size_t at = r.lua.find("manypasses"); at != std::string::npos; at = r.lua.find("manypasses", at + 1)) ++forms;
  EXPECT_EQ(forms, 250u);
}

// A function body starts with the budget test only when it may run other code: a body that
// just moves values, makes tables and closures and tests them cannot take long or recurse.
TEST(Translator, EntryTestOnlyWhereTheBodyMayRunOtherCode) {
  const struct {
    const char* src;
    int tests;      // functions given the entry test
    int loops = 0;  // tests of a function that returns a call of itself (its branches' included)
  } cases[] = {
      {"local function f() local n = 0 return function(x) n = x return n end end", 0},
      {"local function f(a, ...) local b = not a and {a, 1, k = a} or nil return b, ... end", 0},
      {"local function f() for i = 1, 10 do end while true do end end", 0},  // loops test on their own
      {"local function f() return function() g() end end", 1},
      {"local function f() return g end", 1},  // a global: the environment's lookup
      {"local function f() g = 1 end", 1},
      {"local function f(a) return a + 1 end", 1},
      {"local function f(a) return -a end", 1},
      {"local function f(a) return #a end", 1},
      {"local function f(a, b) return a == b end", 1},
      {"local function f(a, b) return a < b, a >= b end", 1},
      // A comparison with a literal runs no metamethod; a negated number is an operation.
      {"local function f(a) return a < 1, 'x' >= a, a == nil, true ~= a, false == a, a <= `s` end", 0},
      {"local function f(a) return a < -1 end", 1},
      {"local function f(a) return a .. 'x' end", 1},
      {"local function f(a) return a.x end", 1},
      {"local function f(a) a[1] = 2 end", 1},
      {"local function f(a) a() end", 1},
      {"local function f(a) a:m() end", 1},
      {"local function f(a) local b = a b += 1 end", 1},
      {"local function f(a) return `{a}` end", 1},
      {"local function f(a) for k in a do end end", 1},
      {"local function f() local function g() end function g() end end", 1},
      {"local function f(a) return if a then 1 else 2 end", 0},
      {"local t = {f = function(self) return self end}", 0},
      {"local function f(a) local function g() return a.x end return g end", 1},
      // A function returning a call of itself has a test of its own, whatever else it returns;
      // other returned calls test as loops do.
      {"local function f(a) return f(a) end", 0, 1},
      {"local function f(a) return f(a) end f = f", 0, 1},
      {"local function f(a) local g = function() return a end return f(a) end", 0, 1},
      {"local function f(a) if a then return f(a) end return a(1) end", 0, 2},
      {"local function f(...) return f(...) end", 0, 1},
      {"local function f(a) return (f(a)) end", 1},
      // A returned call of anything but a local function never assigned tests before its tail
      // call; a plain one of a local function needs the heavier entry unless that function
      // returns no call, returns a call of itself, makes no plain tail call, or has it.
      {"local function g() end local function f(a) return g(a) end", 1},
      {"local function g(a) return h(a) end local function f(a) return g(a) end", 2},
      {"local function g(a) return g(a) end local function f(a) return g(a) end", 1, 1},
      {"local function g(a) return a end local function f(a) return g(a) end g = f", 1},
      {"local g local function f(a) return g(a) end", 1},
      {"local function h(a) return a(1) end local function g(a) return h(a) end local function f(a) return g(a) end",
       2},
      // Plain tail calls in a ring: one of them keeps the heavier entry.
      {"local function f(n) local function h(m) return f(m) end return h(n) end", 1},
  };
  auto count = [](const std::string& text, std::string_view test) {
    int n = 0;
    for (size_t at = 0; (at = text.find(test, at)) != std::string::npos; at += test.size()) ++n;
    return n;
  };
  for (const auto& c : cases) {
    TranslateResult r = translate(c.src);
    ASSERT_TRUE(r.ok) << c.src << ": " << r.error;
    EXPECT_EQ(count(r.lua, kCallCheck) + count(r.lua, kRecursionCheck), c.tests) << c.src << "\n" << r.lua;
    EXPECT_EQ(count(r.lua, kSelfLoopCheck), c.loops) << c.src << "\n" << r.lua;
  }
}

// Statements that concatenate, compare or call test the budget after every 16 such operations
// on any way through them (a thousand lines concatenating a long text would run for seconds
// between two tests): counted from a function's entry and each pass of a loop, after a branch
// as on its longest way, and each pass of a short loop, which tests none.
TEST(Translator, StraightLineTestsAfterEverySixteenCostlyOperations) {
  auto lines = [](const char* statement, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(statement) + "\n";
    return s;
  };
  const std::string cat = "a = b .. c";
  const struct {
    std::string name, src;
    int tests;  // loop tests and straight-line ones
  } cases[] = {
      {"16 concatenations", lines("a = b .. c", 16), 0},
      {"17 concatenations", lines("a = b .. c", 17), 1},
      {"48 concatenations", lines("a = b .. c", 48), 2},
      {"comparisons", lines("a = b < c", 20), 1},
      {"comparisons with a literal", lines("a = b < 1 or 'x' >= c", 20), 0},
      {"calls", lines("f()", 40), 2},
      {"text with two parts", lines("a = `{b}{c}`", 9), 1},
      {"compound concatenation", lines("a ..= b", 17), 1},
      {"a loop counts from its own pass",
       lines("a = b .. c", 10) + "while a do\n" + lines("a = b .. c", 10) + "end\n" + lines("a = b .. c", 6), 1},
      {"after a loop", lines("a = b .. c", 10) + "while a do\n" + lines("a = b .. c", 10) + "end\n" +
                            lines("a = b .. c", 7), 2},
      {"a long loop body", "while a do\n" + lines("a = b .. c", 40) + "end\n", 3},
      {"branches", "if x then\n" + lines("a = b .. c", 10) + "else\n" + lines("a = b .. c", 12) + "end\n" +
                       lines("a = b .. c", 5), 1},
      {"a short loop's passes", "for i = 1, 4 do\n" + lines("a = b .. c", 5) + "end\n" + lines("a = b .. c", 1), 1},
      {"a function's own", "local function f()\n" + lines("a = b .. c", 20) + "end\n" + lines("a = b .. c", 3), 1},
      // A constructor's values test inside it; a last one that may give many values is not cut.
      {"a table constructor", "local t = {" + lines("b < c, k = b .. c, [b .. c] = f(),", 11) + "}", 2},
      {"a constructor's calls", "local t = {" + lines("f(),", 40) + "}", 0},
      // An expression tests before an operand; a chain of '..' stays one operation.
      {"one expression", "a = (b < c)" + lines("== (b < c)", 39), 2},
      {"one chain of concatenations", "a = b" + lines(".. c", 40), 0},
      {"concatenations in parentheses", "a = " + std::string(40, '(') + "b" + lines(".. c)", 40), 2},
  };
  for (const auto& c : cases) {
    const TranslateResult r = translate(c.src);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    int tests = 0;
    for (size_t at = r.lua.find(".s=__vuvu_"); at != std::string::npos; at = r.lua.find(".s=__vuvu_", at + 1)) ++tests;
    for (size_t at = r.lua.find(kValueCheck); at != std::string::npos; at = r.lua.find(kValueCheck, at + 1)) ++tests;
    EXPECT_EQ(tests, c.tests) << c.name << "\n" << r.lua;
  }
}

}  // namespace
}  // namespace vorn::vuvu
