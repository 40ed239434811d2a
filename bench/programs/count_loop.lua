-- sum := 0; for i := 1 to 10000000 do sum := sum + 2; Print(sum)
local sum = 0
for i = 1, 10000000 do sum = sum + 2 end
print(sum)
