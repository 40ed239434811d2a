local obj = {x = 0, y = 0}
for i = 1, 1000000 do
  obj.x = obj.x + 1
  obj.y = obj.y + obj.x % 2
end
print(obj.x + obj.y)
