-- Loops as users write them: a numeric for with an accumulator, a for with a
-- step, a while with a counter, a loop over a list, and a global in a loop.
-- Masks are written with % so that the same file runs on Lua 5.4 and LuaJIT.
total = 0

local function build(n)
  local l = nil
  for i = 1, n do l = {i, l} end
  return l
end

local acc = 0
local j = 0
local l = build(1000)
for i = 0, 6000000 - 1 do
  acc = (acc + i * 3 + 7) % 16777216
end
for i = 0, 6000000 - 1, 2 do
  acc = (acc + i) % 16777216
end
while j < 6000000 do
  acc = (acc * 5 + j) % 16777216
  j = j + 1
end
for k = 0, 3000 - 1 do
  local p = l
  while p do
    acc = (acc + p[1] * k) % 16777216
    p = p[2]
  end
end
for i = 0, 3000000 - 1 do
  total = (total + acc + i) % 16777216
end
print(string.format("%d", (acc + total) % 16777216))
