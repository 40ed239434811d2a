-- Reads standard input a line at a time: lines and characters counted.
local n, chars = 0, 0
for line in io.lines() do
  n = n + 1
  chars = chars + #line
end
print(n)
print(chars)
