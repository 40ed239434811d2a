local a, b, s = {}, {}, 0
for i = 0, 99999 do
  a[i + 1] = i
  b[i + 1] = a[i + 1] * 2
end
for i = 0, 99999 do s = s + (b[i + 1] - a[i + 1]) % 1000 end
print(s)
