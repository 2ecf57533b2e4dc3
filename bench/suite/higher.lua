-- Higher-order code: map, filter and fold with function values and partial
-- application (closures fixing the last argument).
local function fixarg2(f, b) return function(a) return f(a, b) end end
local function fixarg3(f, c) return function(a, b) return f(a, b, c) end end

local function map(f, l)
  local r = {}
  for i = 1, #l do r[i] = f(l[i]) end
  return r
end

local function filter(p, l)
  local r = {}
  for i = 1, #l do
    local x = l[i]
    if p(x) then r[#r + 1] = x end
  end
  return r
end

local function fold(f, acc, l)
  for i = 1, #l do acc = f(acc, l[i]) end
  return acc
end

local function addk(x, k) return x + k end
local function isMultiple(x, k) return x % k == 0 end
local function mixWith(acc, x, w) return (acc * w + x) % 16777216 end

local l = {}
for i = 0, 999 do l[#l + 1] = i end
local check = 0
for r = 0, 5999 do
  local shifted = map(fixarg2(addk, r), l)
  local kept = filter(fixarg2(isMultiple, 3), shifted)
  check = fold(fixarg3(mixWith, 31), check, kept)
end
print(string.format("%d", check))
