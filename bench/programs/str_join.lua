local parts, s = {}, nil
for i = 1, 10000 do parts[#parts + 1] = i; parts[#parts + 1] = "," end
for k = 1, 5 do s = table.concat(parts) end
print(#s) print('"' .. s:sub(1, 12) .. '"')
