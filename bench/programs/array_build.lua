local a, s = {}, 0
for i = 1, 200000 do a[#a + 1] = i % 1000 end
for _, x in ipairs(a) do s = s + x end
print(#a) print(s)
