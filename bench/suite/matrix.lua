-- Tables of tables: integer matrix products, each row a table of its own.
local function matrix(n, seed)
  local m = {}
  for i = 0, n - 1 do
    local row = {}
    for j = 0, n - 1 do row[j] = (i * 7 + j * 13 + seed) % 1024 end
    m[i] = row
  end
  return m
end

local function product(a, b, n)
  local c = {}
  for i = 0, n - 1 do
    local ai = a[i]
    local row = {}
    for j = 0, n - 1 do
      local sum = 0
      for k = 0, n - 1 do sum = sum + ai[k] * b[k][j] end
      row[j] = sum % 1021
    end
    c[i] = row
  end
  return c
end

local n = 160
local a, b = matrix(n, 1), matrix(n, 2)
for round = 0, 5 do a = product(a, b, n) end
local check = 0
for i = 0, n - 1 do
  for j = 0, n - 1 do check = (check + a[i][j]) % 16777216 end
end
print(string.format("%d", check))
