local a, x = {}, 7
for i = 0, 19999 do
  x = (x * 75 + 74) % 65537
  a[#a + 1] = {key = x % 5000, id = i}
end
table.sort(a, function (p, q) return p.key < q.key or (p.key == q.key and p.id < q.id) end)
local check = 0
for i = 0, 19999, 7 do check = (check + a[i + 1].id * (i % 101)) % 1000003 end
print(a[1].id) print(a[20000].id) print(check)
