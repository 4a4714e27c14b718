%dw 2.0
output application/json
var taxRate = 0.2
fun lineTotal(item) = item.quantity * item.unitPrice
fun orderTotal(order) = sum(order.items map lineTotal($))
---
{
  store: payload.store,
  customers: payload.customers map (customer) -> do {
    var orders = payload.orders filter ((order) -> order.customerId == customer.id)
    ---
    {
      name: customer.name,
      email: lower(customer.email),
      orderCount: sizeOf(orders),
      spent: sum(orders map orderTotal($))
    }
  },
  // Orders worth a follow-up call.
  bigOrders: (payload.orders filter (orderTotal($) > 50)) map $.id,
  skus: (flatten(payload.orders.items).sku distinctBy $) orderBy $,
  revenueWithTax: sum(payload.orders map orderTotal($)) * (1 + taxRate)
}
