print('"Hello, world!"')
