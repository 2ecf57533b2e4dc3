-- String building and searching: tostring, .., table.concat, string.find
-- (plain), string.gsub, #.
local function count(h, n, p, acc)
  while true do
    local at = string.find(h, n, p, true)
    if not at then return acc end
    p = at + #n
    acc = acc + 1
  end
end

local check = 0
for round = 0, 39 do
  local pieces = {}
  for i = 0, 50000 + round - 1 do pieces[#pieces + 1] = tostring(i) .. "," end
  local text = table.concat(pieces)
  local replaced = string.gsub(text, "12", "<twelve>")
  check = (check + count(text, "12", 1, 0) * 7 + count(replaced, "9,1", 1, 0) + #replaced) % 16777216
end
print(string.format("%d", check))
