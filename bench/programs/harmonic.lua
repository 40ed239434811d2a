local r = 0.0
for i = 1, 5000000 do r = r + 1.0 / i end
print(string.format("%g", r))
