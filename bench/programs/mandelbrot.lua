local inside = 0
for row = 0, 119 do
  for col = 0, 239 do
    local cr, ci = -2.0 + col * 0.0125, -1.2 + row * 0.02
    local zr, zi, n, t = 0.0, 0.0, 0, nil
    while n < 100 and zr * zr + zi * zi < 4.0 do
      t = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = t
      n = n + 1
    end
    if n == 100 then inside = inside + 1 end
  end
end
print(inside)
