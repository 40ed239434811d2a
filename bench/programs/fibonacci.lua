local total = 0
for k = 1, 200000 do
  local a, b, t = 0, 1, nil
  for n = 1, 40 do t = a + b; a = b; b = t end
  total = (total + a) % 1000003
end
print(total)
