local steps, longest = 0, 0
for start = 1, 10000 do
  local n, c = start, 0
  while n ~= 1 do
    if n % 2 == 0 then n = n // 2 else n = 3 * n + 1 end
    c = c + 1
  end
  steps = steps + c
  if c > longest then longest = c end
end
print(steps) print(longest)
