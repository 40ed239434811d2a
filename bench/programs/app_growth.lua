-- The twin of app_growth.ns: tables for records, grown lists.
local kept, sum = {}, 0
for round = 1, 160 do
  local list = {}
  for i = 1, 1000 do
    local r = {}
    r.id = i
    r.name = "item"
    r.price = i * 1.5
    r.qty = i % 7
    if r.qty == 0 then r.note = "seventh" end
    list[#list + 1] = r
  end
  kept[round % 2] = list
  sum = sum + #list + list[1000].qty
end
print(sum)
