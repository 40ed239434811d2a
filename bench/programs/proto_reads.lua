local base = {k = 5}
local middle = setmetatable({m = 1}, {__index = base})
local leaf = setmetatable({}, {__index = middle})
local s = 0
for i = 1, 3000000 do s = s + leaf.k end
print(s)
