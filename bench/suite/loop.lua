-- An integer loop: arithmetic, remainders, comparisons and a branch per turn.
-- The same file runs on Lua 5.4 and LuaJIT, so masks are written with %.
local acc = 0
for i = 0, 20000000 - 1 do
  if i % 3 == 0 then
    acc = (acc * 3 + i) % 16777216
  elseif acc > 8000000 then
    acc = acc - i % 1000
  else
    acc = acc + i % 256
  end
end
print(string.format("%d", acc))
