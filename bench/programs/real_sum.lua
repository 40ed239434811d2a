-- The harmonic sum of 3 * 10^6 terms, in reals.
local s = 0.0
for i = 1, 3000000 do s = s + 1 / i end
print(string.format("%g", s))
