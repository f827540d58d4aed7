export function DashboardPage() {
  return (
    <section className="px-[30px] py-6">
      <h1 className="text-base font-semibold">DashboardPage</h1>
    </section>
  );
}
