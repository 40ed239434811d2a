-- A join of 10^4 parts ("w" and a number each), 20 rounds.
local parts, total = {}, 0
for r = 1, 20 do
  for i = 0, 9999 do parts[i + 1] = "w" .. i end
  total = total + #table.concat(parts)
end
print(total)
