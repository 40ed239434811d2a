local a, x = {}, 1
for i = 0, 99999 do x = (x * 75 + 74) % 65537; a[i + 1] = x end
table.sort(a)
local check = 0
for i = 0, 99999, 997 do check = (check + a[i + 1] * (i % 1000)) % 1000003 end
print(a[1]) print(a[100000]) print(check)
