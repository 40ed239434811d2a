local counter = {step = 3}
function counter:Advance(acc) return acc + self.step end
local acc = 0
for i = 1, 1000000 do acc = counter:Advance(acc) end
print(acc)
