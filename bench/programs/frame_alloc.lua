local s, p = 0, nil
for i = 1, 300000 do
  p = {x = i, y = i + 1, next = p}
  if i % 100 == 0 then p = nil else s = s + p.y - p.x end
end
print(s)
