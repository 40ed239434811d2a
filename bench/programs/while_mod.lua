local i, s = 0, 0
while i < 2000000 and s >= 0 do
  if i % 3 == 0 or i % 5 == 0 then s = s + (i * 7) % 1000 end
  i = i + 1
end
print(s)
