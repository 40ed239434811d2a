local a, f = {}, {a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8}
for i = 0, 9999 do a[i + 1] = i end
local s = 0
for k = 1, 50 do for _, x in ipairs(a) do s = s + x % 100 end end
for k = 1, 20000 do for _, v in pairs(f) do s = s + v end end
print(s)
