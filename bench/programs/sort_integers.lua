-- Sort of 10^5 integers (x = (75 x + 74) mod 65537), five times.
local a, x, check = {}, 1, 0
for r = 1, 5 do
  for i = 1, 100000 do
    x = (x * 75 + 74) % 65537
    a[i] = x
  end
  table.sort(a)
  check = check + a[1] + a[50001] + a[100000]
end
print(check)
