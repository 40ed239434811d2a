-- The twin of add_array_slot_int.ns.
local total = 0
for round = 1, 400 do
  local a = {}
  for i = 1, 5000 do a[#a + 1] = i end
  total = total + #a
end
print(total)
