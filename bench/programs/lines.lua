local lines, chars, longest = 0, 0, 0
for line in io.lines() do
  local n = #line
  lines = lines + 1
  chars = chars + n
  if n > longest then longest = n end
end
print(lines) print(chars) print(longest)
