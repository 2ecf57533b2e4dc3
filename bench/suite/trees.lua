-- Binary trees of depth 16: many short-lived blocks, one long-lived tree.
local function make(d)
  if d == 0 then return {} end
  d = d - 1
  return {make(d), make(d)}
end

local function check(t)
  local l = t[1]
  if not l then return 1 end
  return 1 + check(l) + check(t[2])
end

local maxDepth = 16
local total = check(make(maxDepth + 1))
local longLived = make(maxDepth)
for d = 4, maxDepth, 2 do
  local iterations = math.floor(2 ^ (maxDepth - d + 4))
  local sum = 0
  for i = 1, iterations do sum = sum + check(make(d)) end
  total = (total + sum) % 16777216
end
print(string.format("%d", (total + check(longLived)) % 16777216))
