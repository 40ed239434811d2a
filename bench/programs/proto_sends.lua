-- 10^6 sends through a 3-deep chain of metatables: leaf -> mid -> base,
-- where step(x) returns x + self.delta, delta found in base as well.
local base = {delta = 1}
function base:step(x) return x + self.delta end
base.__index = base
local mid = setmetatable({name = "mid"}, base)
mid.__index = mid
local leaf = setmetatable({name = "leaf"}, mid)
local acc = 0
for i = 1, 1000000 do acc = leaf:step(acc) end
print(acc)
