-- Sieve of Eratosthenes over a table, run twice.
local function sieve(n)
  local flags = {}
  for i = 0, n do flags[i] = true end
  local count, sum = 0, 0
  for i = 2, n do
    if flags[i] then
      count = count + 1
      sum = (sum + i) % 16777216
      if i * i <= n then
        for j = i * i, n, i do flags[j] = false end
      end
    end
  end
  return (count + sum) % 16777216
end

local check = 0
for round = 0, 1 do
  check = (check + sieve(1000000) + round) % 16777216
end
print(string.format("%d", check))
