local outer = {scale = 2, offset = 1}
local inner = setmetatable({}, {__index = outer})
function inner:Run(n)
  local s = 0
  for i = 1, n do s = s + self.scale + self.offset end
  return s
end
print(inner:Run(1000000))
