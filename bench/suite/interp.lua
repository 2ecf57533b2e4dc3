-- A small interpreter: expressions and statements as tagged tables,
-- dispatched on the tag, running a counting loop over an environment table.
local evaluate

function evaluate(env, e)
  local tag = e.tag
  if tag == "num" then return e[1]
  elseif tag == "var" then return env[e[1]]
  elseif tag == "add" then return evaluate(env, e[1]) + evaluate(env, e[2])
  elseif tag == "sub" then return evaluate(env, e[1]) - evaluate(env, e[2])
  elseif tag == "mul" then return evaluate(env, e[1]) * evaluate(env, e[2])
  elseif tag == "mod" then return evaluate(env, e[1]) % evaluate(env, e[2])
  elseif tag == "lt" then return evaluate(env, e[1]) < evaluate(env, e[2]) and 1 or 0
  elseif tag == "eq" then return evaluate(env, e[1]) == evaluate(env, e[2]) and 1 or 0
  end
  error("bad expression " .. tostring(tag))
end

local function execute(env, s)
  local tag = s.tag
  if tag == "assign" then
    env[s[1]] = evaluate(env, s[2])
  elseif tag == "block" then
    for i = 1, #s do execute(env, s[i]) end
  elseif tag == "while" then
    while evaluate(env, s[1]) ~= 0 do execute(env, s[2]) end
  elseif tag == "if" then
    if evaluate(env, s[1]) ~= 0 then execute(env, s[2]) else execute(env, s[3]) end
  end
end

local function Num(n) return {tag = "num", n} end
local function Var(v) return {tag = "var", v} end
local function Add(a, b) return {tag = "add", a, b} end
local function Sub(a, b) return {tag = "sub", a, b} end
local function Mul(a, b) return {tag = "mul", a, b} end
local function Mod(a, b) return {tag = "mod", a, b} end
local function Lt(a, b) return {tag = "lt", a, b} end
local function Eq(a, b) return {tag = "eq", a, b} end
local function Assign(v, e) return {tag = "assign", v, e} end
local function While(c, s) return {tag = "while", c, s} end
local function If(c, a, b) return {tag = "if", c, a, b} end
local function Block(...) return {tag = "block", ...} end

-- Variables: 1 is i, 2 is acc, 3 is n.
local program = Block(
  Assign(1, Num(0)),
  Assign(2, Num(0)),
  While(Lt(Var(1), Var(3)), Block(
    If(Eq(Mod(Var(1), Num(3)), Num(0)),
      Assign(2, Mod(Add(Var(2), Mul(Var(1), Num(2))), Num(16777216))),
      Assign(2, Mod(Sub(Add(Mul(Var(2), Num(3)), Num(1)), Mod(Var(1), Num(2))), Num(16777216)))),
    Assign(1, Add(Var(1), Num(1))))))

local env = {0, 0, 1000000}
execute(env, program)
print(string.format("%d", env[2]))
