// Probe
use async_trait::async_trait;
#[async_trait]
pub trait Store { async fn get(&self, k: u32) -> u32; async fn def(&mut self) -> u32 { 1 } }
pub struct S(u32);
#[async_trait]
impl Store for S {
    async fn get(&self, k: u32) -> u32 { self.0 + k }
}
