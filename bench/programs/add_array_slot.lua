-- The twin of add_array_slot.ns: 400 lists of reals, each grown to 5000.
local total = 0
for round = 1, 400 do
  local a = {}
  for i = 1, 5000 do a[#a + 1] = i * 0.5 end
  total = total + #a
end
print(total)
