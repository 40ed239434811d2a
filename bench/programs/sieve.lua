local n, count = 1000000, 0
local flags = {}
for i = 0, n do flags[i] = true end
for i = 2, n do
  if flags[i] then
    count = count + 1
    if i <= 1000 then for j = i * i, n, i do flags[j] = nil end end
  end
end
print(count)
