local inc = function (x, d) return x + d end
local s = 0
for i = 1, 1000000 do s = inc(s, 3) end
print(s)
