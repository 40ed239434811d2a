function Add3(a, b, c) return a + b + c end
local s = 0
for i = 1, 1000000 do s = Add3(s, i, -i + 1) end
print(s)
