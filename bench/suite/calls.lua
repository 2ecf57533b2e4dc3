-- Calls of small functions with one to four arguments from a loop, and a
-- closure over a constant. Masks are written with %, for LuaJIT too.
local function f1(a) return (a * 3 + 1) % 65536 end
local function f2(a, b) return (a + b) % 65536 end
local function f3(a, b, c) return (a + b - c) % 65536 end
local function f4(a, b, c, d) return (a + b + c + d) % 65536 end
local function scale(k, x) return (k * x) % 65536 end

local acc = 0
local g = function(x) return scale(x, 7) end
for i = 0, 2000000 - 1 do
  acc = f4(f1(i), f2(acc, i), f3(acc, i, 5), g(i)) % 16777216
end
print(string.format("%d", acc))
