-- Building a string by appending: s = s .. "ab", 10^4 times, 3 rounds.
local total = 0
for r = 1, 3 do
  local s = ""
  for i = 1, 10000 do s = s .. "ab" end
  total = total + #s
end
print(total)
