-- String comparison: < and == on 1000 words of 12 letters that share their
-- first 8 (compared without case, as NewtonScript does; pairs alike), 200
-- rounds.
local words, less, equal = {}, 0, 0
for i = 0, 999 do
  local w = (i % 2 == 0) and "commonPrefix" or "COMMONprefix"
  words[i + 1] = string.upper(w .. (1000 + ((i // 2) * 37) % 1000))
end
for r = 1, 200 do
  for i = 2, 1000 do
    if words[i - 1] < words[i] then less = less + 1 end
    if words[i - 1] == words[i] then equal = equal + 1 end
  end
end
print(less)
print(equal)
