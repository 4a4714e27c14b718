%dw 2.0
output application/python
---
{"message": "hello", "items": [1, 2.50, 3]}
