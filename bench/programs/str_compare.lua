local words, x = {}, 3
for i = 0, 299 do
  local w = ""
  for k = 1, 6 do x = (x * 75 + 74) % 65537; w = w .. string.char(97 + x % 4) end
  words[#words + 1] = w
end
local less, same = 0, 0
for i = 1, 300 do
  for j = 1, 300 do
    if words[i]:lower() < words[j]:lower() then less = less + 1 end
    if words[i]:lower() == words[j]:lower() then same = same + 1 end
  end
end
print(less) print(same)
