-- List building, reversing and folding over cons cells ({head, tail}
-- tables), one block per element as in the other languages.
local function build(n)
  local acc = nil
  while n > 0 do
    acc = {n, acc}
    n = n - 1
  end
  return acc
end

local function rev(l)
  local acc = nil
  while l do
    acc = {l[1], acc}
    l = l[2]
  end
  return acc
end

local function mix(l, acc)
  while l do
    acc = (acc * 3 + l[1]) % 16777216
    l = l[2]
  end
  return acc
end

local total = 0
for round = 0, 19 do
  total = (total + mix(rev(build(200000)), round)) % 16777216
end
print(string.format("%d", total))
